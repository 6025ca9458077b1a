/*
 * Turns each alert, info or question into an OzMessageBoxRequest and hands it to showBox(), which
 * gives it to the installed responder or, when there is none, builds a QMessageBox. The responder
 * is shared by the whole process and is read and replaced under one mutex.
 */
#include "ozmessagebox.h"

#include <QMutex>
#include <QPointer>

#include "oz.h"
#include "ozpref.h"

namespace {

// Built on first use, so it is ready even for a call made while other globals are still being set
// up.
QMutex& responderMutex()
{
    static QMutex mutex;
    return mutex;
}

OzMessageBox::Responder& responderSlot()
{
    static OzMessageBox::Responder responder;
    return responder;
}

QMessageBox::StandardButton showBox(const OzMessageBoxRequest& request, bool modal)
{
    // This is a copy, and the lock is already released, so the responder may itself install
    // another one or open a further box without a deadlock. Its answer is returned for modeless
    // requests too.
    if (const OzMessageBox::Responder responder = OzMessageBox::testResponder())
        return responder(request);

    QMessageBox::Icon icon = QMessageBox::Warning;
    if (request.kind == OzMessageBoxRequest::Info)
        icon = QMessageBox::Information;
    else if (request.kind == OzMessageBoxRequest::Question)
        icon = QMessageBox::Question;
    const QString title = request.title.isEmpty() ? OzPref::instance()->product_name() : request.title;

    auto* box = new QMessageBox(icon, title, Oz::wrappableAtSeparators(request.text), request.buttons, request.parent);
    box->setTextFormat(Qt::PlainText);
    if (request.defaultButton != QMessageBox::NoButton)
        box->setDefaultButton(request.defaultButton);
    if (!modal) {
        // The caller gets no pointer to a modeless box, so the box has to delete itself when
        // closed.
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->show();
        return QMessageBox::NoButton;
    }
    // The parent may go away while the box runs, taking the box with it.
    const QPointer<QMessageBox> guard(box);
    const auto answer = static_cast<QMessageBox::StandardButton>(box->exec());
    // The guard is null when the parent has already destroyed the box, and deleting null does
    // nothing; deleting through box would then free it twice.
    delete guard.data();
    return answer;
}

} // namespace

QMessageBox::StandardButton OzMessageBox::alert(const QString& text, const QString& title, QWidget* parent, bool modal)
{
    return showBox({OzMessageBoxRequest::Alert, text, title, QMessageBox::Ok, QMessageBox::Ok, parent}, modal);
}

QMessageBox::StandardButton OzMessageBox::info(const QString& text, const QString& title, QWidget* parent, bool modal)
{
    return showBox({OzMessageBoxRequest::Info, text, title, QMessageBox::Ok, QMessageBox::Ok, parent}, modal);
}

QMessageBox::StandardButton OzMessageBox::question(const QString& text, const QString& title,
                                                   QMessageBox::StandardButtons buttons, QWidget* parent,
                                                   QMessageBox::StandardButton defaultButton, bool modal)
{
    return showBox({OzMessageBoxRequest::Question, text, title, buttons, defaultButton, parent}, modal);
}

void OzMessageBox::setTestResponder(Responder responder)
{
    const QMutexLocker lock(&responderMutex());
    responderSlot() = std::move(responder);
}

OzMessageBox::Responder OzMessageBox::testResponder()
{
    const QMutexLocker lock(&responderMutex());
    return responderSlot();
}
