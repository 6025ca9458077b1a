#include "qtsingleapplication.h"

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QTimer>
#include <QWidget>

#include <sys/socket.h>
#include <sys/un.h>

#include "privatefolder.h"

namespace {

const QByteArray kActivateMessage = QByteArrayLiteral("activate\n");
constexpr int kConnectTimeoutMs = 1000;
constexpr int kReadTimeoutMs = 1000;

QString socketName(const QString& id)
{
    QString name = id.isEmpty() ? QStringLiteral("tessaly") : id;
    // The id is a file name here: keep it to harmless characters.
    for (QChar& c : name) {
        if (!c.isLetterOrNumber() && c != QLatin1Char('-') && c != QLatin1Char('_') && c != QLatin1Char('.'))
            c = QLatin1Char('_');
    }
    return name.left(48) + QStringLiteral(".instance");
}

bool fitsSocketAddress(const QString& path)
{
    return QFile::encodeName(path).size() < static_cast<int>(sizeof(sockaddr_un::sun_path));
}

bool answeredBy(const QString& path)
{
    QLocalSocket socket;
    socket.connectToServer(path);
    if (!socket.waitForConnected(kConnectTimeoutMs))
        return false;
    socket.write(kActivateMessage);
    socket.waitForBytesWritten(kConnectTimeoutMs);
    socket.disconnectFromServer();
    return true;
}

} // namespace

QtSingleApplication::QtSingleApplication(const QString& id, int& argc, char** argv)
    : OzApplication(argc, argv)
    , m_id(id)
{
}

QtSingleApplication::~QtSingleApplication()
{
    if (m_server)
        m_server->close();
}

QString QtSingleApplication::socketPath(const QString& id) const
{
    const QString name = socketName(id.isEmpty() ? m_id : id);
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    // The runtime folder must already be the user's own (0700); it is never created here.
    if (!runtime.isEmpty() && QDir::isAbsolutePath(runtime) && QDir(runtime).exists()
        && PrivateFolder::ensure(runtime)) {
        const QString path = QDir::cleanPath(runtime) + QLatin1Char('/') + name;
        if (fitsSocketAddress(path))
            return path;
    }
    const QString folder = PrivateFolder::userTempFolder();
    if (folder.isEmpty())
        return QString();
    const QString path = folder + QLatin1Char('/') + name;
    return fitsSocketAddress(path) ? path : QString();
}

bool QtSingleApplication::isRunning(const QString& id)
{
    if (m_server && m_server->isListening())
        return false;
    const QString path = socketPath(id);
    if (path.isEmpty())
        return false;
    if (answeredBy(path))
        return true;

    // Two instances starting together must not both take over: the lock orders them, and QLockFile
    // clears a lock whose holder died.
    QLockFile lock(path + QStringLiteral(".lock"));
    if (!lock.tryLock(5000))
        return answeredBy(path);
    if (answeredBy(path))
        return true;

    // Nobody answers: whatever socket file is there was left by a crash.
    QLocalServer::removeServer(path);
    auto* server = new QLocalServer(this);
    server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server->listen(path)) {
        delete server;
        return false;
    }
    m_server = server;
    connect(m_server, &QLocalServer::newConnection, this, &QtSingleApplication::acceptConnections);
    return false;
}

void QtSingleApplication::setActivationWindow(QWidget* window, bool activateOnMessage)
{
    m_activationWindow = window;
    m_activateOnMessage = activateOnMessage;
}

void QtSingleApplication::activateWindow()
{
    if (!m_activationWindow)
        return;
    m_activationWindow->setWindowState(m_activationWindow->windowState() & ~Qt::WindowMinimized);
    m_activationWindow->show();
    m_activationWindow->raise();
    m_activationWindow->activateWindow();
}

void QtSingleApplication::acceptConnections()
{
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        // A peer that says nothing in time is dropped, so it cannot hold the socket open.
        QTimer::singleShot(kReadTimeoutMs, socket, [socket] {
            socket->abort();
            socket->deleteLater();
        });
        auto readMessage = [this, socket] {
            if (socket->bytesAvailable() < kActivateMessage.size())
                return;
            // Only our own short message is taken; anything else on the socket is dropped.
            const QByteArray message = socket->read(kActivateMessage.size());
            socket->abort();
            socket->deleteLater();
            if (message != kActivateMessage)
                return;
            if (m_activateOnMessage)
                activateWindow();
            emit messageReceived(QString::fromLatin1(message.trimmed()));
        };
        connect(socket, &QLocalSocket::readyRead, this, readMessage);
        readMessage();
    }
}
