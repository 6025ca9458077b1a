#pragma once

#include <QPointer>
#include <QString>

#include "ozapplication.h"
#include "ozfc_global.h"

class QLocalServer;
class QWidget;

// The application object of a program that runs once per user. isRunning() asks a local socket
// named after the id ("tessaly" when empty) whether another instance answers; when none does, this
// instance starts answering on it. The socket lies in XDG_RUNTIME_DIR, or else in the user's private
// temporary folder, and only its user may connect. A socket left behind by a crashed instance
// answers nobody and is replaced. A later instance's call activates the activation window here.
class OZFC_EXPORT QtSingleApplication : public OzApplication {
    Q_OBJECT

public:
    QtSingleApplication(const QString& id, int& argc, char** argv);
    ~QtSingleApplication() override;

    bool isRunning(const QString& id = QString());

    void setActivationWindow(QWidget* window, bool activateOnMessage = true);
    QWidget* activationWindow() const { return m_activationWindow; }

    // The socket path for an id (the constructor's when empty); empty when no safe place exists.
    QString socketPath(const QString& id = QString()) const;

public slots:
    void activateWindow();

signals:
    // Another instance was started while this one runs.
    void messageReceived(const QString& message);

private:
    void acceptConnections();

    QString m_id;
    QLocalServer* m_server = nullptr;
    QPointer<QWidget> m_activationWindow;
    bool m_activateOnMessage = true;
};
