#pragma once

#include <QMessageBox>
#include <QString>

#include <functional>

#include "ozfc_global.h"

class QWidget;

// What a message box was asked to show; handed to a test responder instead of showing it.
struct OzMessageBoxRequest {
    enum Kind { Alert, Info, Question };
    Kind kind = Alert;
    QString text;
    QString title;
    QMessageBox::StandardButtons buttons = QMessageBox::Ok;
    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
    QWidget* parent = nullptr;
};

// The framework's message boxes. Texts are shown as plain text (file names may hold markup); an
// empty title shows the product name. With `modal` false the box is left open and NoButton returned.
//
// Test hook: setTestResponder() installs a function that answers every box in place of the user;
// no window is shown then. ozfctesting.h builds a scripted responder on it that fails the running
// test on an unexpected box instead of blocking.
class OZFC_EXPORT OzMessageBox {
public:
    using Responder = std::function<QMessageBox::StandardButton(const OzMessageBoxRequest&)>;

    static QMessageBox::StandardButton alert(const QString& text, const QString& title = QString(),
                                             QWidget* parent = nullptr, bool modal = true);
    static QMessageBox::StandardButton info(const QString& text, const QString& title = QString(),
                                            QWidget* parent = nullptr, bool modal = true);
    static QMessageBox::StandardButton question(const QString& text, const QString& title,
                                                QMessageBox::StandardButtons buttons, QWidget* parent,
                                                QMessageBox::StandardButton defaultButton, bool modal = true);

    static void setTestResponder(Responder responder);
    static Responder testResponder();
};
