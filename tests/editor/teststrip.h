#pragma once

#include <QCoreApplication>
#include <QDrag>
#include <QDropEvent>
#include <QMimeData>
#include <QMouseEvent>

#include "editorfixtures.h"

// A strip set up as the main window's form does, with the platform's drag loop replaceable: a drag
// it starts can be dropped at once at a chosen place on the strip itself, through its own drop
// handler, as the platform would deliver it.
template <typename Strip>
class TestStrip : public Strip
{
public:
    TestStrip(int width, int height)
    {
        EditorFixtures::setUpLikeForm(this, height);
        this->resize(width, height);
    }

    // Drags the selected items and drops them at `target` on the strip.
    Qt::DropAction dragSelectionTo(const QPoint& target, Qt::KeyboardModifiers modifiers)
    {
        m_target = target;
        m_modifiers = modifiers;
        m_result = Qt::IgnoreAction;
        m_replaceDrag = true;
        const QPointF from(this->width() - 10, 16);
        QMouseEvent move(QEvent::MouseMove, from, this->mapToGlobal(from), Qt::NoButton, Qt::LeftButton,
                         Qt::NoModifier);
        this->mouseMoveEvent(&move);
        m_replaceDrag = false;
        return m_result;
    }

    // A drag started with the mouse on `row` and run by the platform's own drag loop.
    void dragWithTheMouse(int row)
    {
        const QPoint start = this->visualItemRect(this->item(row)).center();
        QMouseEvent press(QEvent::MouseButtonPress, start, this->mapToGlobal(start), Qt::LeftButton,
                          Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(this->viewport(), &press);
        const QPoint away = start + QPoint(60, 0);
        QMouseEvent move(QEvent::MouseMove, away, this->mapToGlobal(away), Qt::NoButton, Qt::LeftButton,
                         Qt::NoModifier);
        QCoreApplication::sendEvent(this->viewport(), &move);
    }

    // A double click on `row`, as the window system delivers it.
    void doubleClick(int row)
    {
        const QPoint at = centreOf(row);
        const QPointF global = this->mapToGlobal(QPointF(at));
        for (const QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease,
                                        QEvent::MouseButtonDblClick, QEvent::MouseButtonRelease}) {
            const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
            QMouseEvent event(type, QPointF(at), global, Qt::LeftButton, held, Qt::NoModifier);
            QCoreApplication::sendEvent(this->viewport(), &event);
        }
    }

    // A drop of `data` as if dragged from this strip (own) or from anywhere else.
    Qt::DropAction drop(const QMimeData* data, const QPoint& target, bool own, Qt::KeyboardModifiers modifiers = {})
    {
        m_ownDrag = own;
        const Qt::DropAction action = deliverDrop(data, target, modifiers);
        m_ownDrag = false;
        return action;
    }

    QPoint centreOf(int row) const { return this->visualItemRect(this->item(row)).center(); }
    QPoint pastTheEnd() const { return QPoint(this->pixelInRange() + 40, 16); }

    void selectRows(int first, int last)
    {
        this->clearSelection();
        for (int row = first; row <= last; ++row)
            this->item(row)->setSelected(true);
    }

protected:
    bool isOwnDrag(const QDropEvent*) const override { return m_ownDrag; }

    Qt::DropAction execDrag(QDrag* drag) override
    {
        if (!m_replaceDrag)
            return Strip::execDrag(drag);
        m_result = drop(drag->mimeData(), m_target, true, m_modifiers);
        return m_result;
    }

private:
    // The platform sends the drop to the widget that accepted the drag's entry.
    Qt::DropAction deliverDrop(const QMimeData* data, const QPoint& target, Qt::KeyboardModifiers modifiers)
    {
        const Qt::DropActions actions = Qt::CopyAction | Qt::MoveAction;
        QDragEnterEvent enter(target, actions, data, Qt::LeftButton, modifiers);
        QCoreApplication::sendEvent(this->viewport(), &enter);
        if (!enter.isAccepted())
            return Qt::IgnoreAction;
        QDropEvent event(target, actions, data, Qt::LeftButton, modifiers);
        QCoreApplication::sendEvent(this->viewport(), &event);
        return event.isAccepted() ? event.dropAction() : Qt::IgnoreAction;
    }

    bool m_replaceDrag = false;
    bool m_ownDrag = false;
    QPoint m_target;
    Qt::KeyboardModifiers m_modifiers;
    Qt::DropAction m_result = Qt::IgnoreAction;
};
