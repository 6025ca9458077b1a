/*
 * A dialog base that calls updateUiState() before it opens and retranslate() when the language
 * changes. It also fits the dialog to its contents and switches between a resizable and a fixed
 * size.
 */
#include "ozdialog.h"

#include <QEvent>
#include <QLayout>

#include "ozwidgethelper.h"

OzDialog::OzDialog(QWidget* parent, Qt::WindowFlags flags)
    : QDialog(parent, flags)
    , m_helper(new OzWidgetHelper(this))
{
}

OzDialog::~OzDialog() = default;

int OzDialog::exec()
{
    updateUiState();
    return QDialog::exec();
}

// QWidget::show() is not virtual, so a call through a QWidget pointer, or setVisible(true), skips
// the refresh.
void OzDialog::show()
{
    updateUiState();
    QDialog::show();
}

void OzDialog::adjustSizeV2()
{
    if (QLayout* box = layout()) {
        // Drops cached size hints, so that changed texts count.
        box->invalidate();
        box->activate();
    }
    QSize fitted = sizeHint().expandedTo(minimumSizeHint());
    if (!fitted.isValid())
        return;
    fitted = fitted.expandedTo(minimumSize()).boundedTo(maximumSize());
    // Wrapped labels need the height of their lines at the width the dialog will have.
    if (QLayout* box = layout(); box && box->hasHeightForWidth())
        fitted.setHeight(qMax(fitted.height(), box->totalHeightForWidth(fitted.width())));
    // The height for wrapped lines may exceed the maximum, hence the second bound.
    resize(fitted.boundedTo(maximumSize()));
}

void OzDialog::setSizingEnabled(bool enabled)
{
    m_sizingEnabled = enabled;
    setSizeGripEnabled(enabled);
    if (enabled) {
        // A layout with a fixed constraint would set the size limits again, so it is relaxed
        // before they are lifted.
        if (QLayout* box = layout(); box && box->sizeConstraint() == QLayout::SetFixedSize)
            box->setSizeConstraint(QLayout::SetDefaultConstraint);
        setMinimumSize(0, 0);
        setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    } else {
        // Freezes the current size; adjustSizeV2() cannot change it until sizing is enabled again.
        setFixedSize(size());
    }
}

void OzDialog::accept()
{
    QDialog::accept();
}

void OzDialog::reject()
{
    QDialog::reject();
}

void OzDialog::updateUiState()
{
}

void OzDialog::retranslate()
{
}

void OzDialog::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::LanguageChange)
        retranslate();
    QDialog::changeEvent(event);
}
