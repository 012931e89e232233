/*
 * Settles which process is primary through a lock file, and lets later launches reach it over a
 * local socket. claim() comes first: it picks the role and, once the lock is held, starts
 * listening. A process told Secondary then calls askPrimaryToOpenPanel(). The exchange is one line
 * each way, and the primary emits openPanelRequested after sending its answer.
 */
#include "single_instance.h"

#include "shell_log.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>

namespace quietlume {

namespace {

// The newline belongs to both constants, since readLine() keeps it and whole lines are compared.
const QByteArray kOpenPanel = QByteArrayLiteral("open-panel\n");
const QByteArray kDone = QByteArrayLiteral("ok\n");

}  // namespace

SingleInstance::SingleInstance(QString folder, QObject *parent) : QObject(parent), m_folder(std::move(folder)) {}

SingleInstance::~SingleInstance()
{
    if (m_server) m_server->close();
}

// Empty when neither source names a folder, which claim() treats as having no folder to guard.
QString SingleInstance::defaultFolder()
{
    QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (runtime.isEmpty()) runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    return runtime.isEmpty() ? QString() : runtime + QStringLiteral("/quietlume");
}

QString SingleInstance::lockPath() const { return m_folder + QStringLiteral("/instance.lock"); }

QString SingleInstance::socketPath() const { return m_folder + QStringLiteral("/instance.socket"); }

SingleInstance::Role SingleInstance::claim()
{
    if (m_folder.isEmpty() || !QDir().mkpath(m_folder)) {
        qCWarning(lcShell) << "no runtime folder for the instance lock; not guarding against a second launch";
        return Role::Primary;
    }
    QFile::setPermissions(m_folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    m_lock = std::make_unique<QLockFile>(lockPath());
    // A lock is stale only when its process is gone, never by age.
    m_lock->setStaleLockTime(0);
    // Tries once without waiting. Only LockFailedError means that another process holds the lock;
    // any other error lets the app start as primary, without a lock or a socket.
    if (!m_lock->tryLock(0)) {
        if (m_lock->error() == QLockFile::LockFailedError) return Role::Secondary;
        qCWarning(lcShell) << "cannot write the instance lock in" << m_folder
                           << "; not guarding against a second launch";
        return Role::Primary;
    }
    listen();
    return Role::Primary;
}

// Must run only with the lock held, because it removes the socket file before making its own.
void SingleInstance::listen()
{
    // We hold the lock, so any socket left there belongs to a process that died.
    QLocalServer::removeServer(socketPath());
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(socketPath())) {
        qCWarning(lcShell) << "cannot listen for later launches:" << m_server->errorString();
        // The process stays primary, as it still holds the lock; later launches just get no
        // answer.
        return;
    }
    connect(m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket *socket = m_server->nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
                // A request can arrive in pieces, so nothing is read until its newline is there.
                if (!socket->canReadLine()) return;
                const QByteArray request = socket->readLine();
                if (request == kOpenPanel) {
                    socket->write(kDone);
                    socket->flush();
                    emit openPanelRequested();
                }
                // Any complete line ends the connection. An unknown one gets no answer, and the
                // disconnect ends the sender's wait.
                socket->disconnectFromServer();
            });
        }
    });
}

bool SingleInstance::askPrimaryToOpenPanel(int timeoutMs)
{
    // The primary may still be starting: its socket appears shortly after its lock.
    QElapsedTimer waited;
    // One time budget covers all attempts together, not each of them.
    waited.start();
    while (waited.elapsed() < timeoutMs) {
        QLocalSocket socket;
        socket.connectToServer(socketPath());
        if (socket.waitForConnected(500)) {
            socket.write(kOpenPanel);
            socket.flush();
            while (!socket.canReadLine() && waited.elapsed() < timeoutMs) {
                // The lower bound of 1 matters because a negative timeout means waiting without
                // end: at 3001 ms of 3000 the difference would be -1.
                if (!socket.waitForReadyRead(int(std::max<qint64>(1, timeoutMs - waited.elapsed())))) break;
            }
            if (socket.canReadLine() && socket.readLine() == kDone) return true;
        }
        // A pause between attempts, so that a primary without a socket yet is not polled in a
        // tight loop.
        QThread::msleep(100);
    }
    return false;
}

}  // namespace quietlume
