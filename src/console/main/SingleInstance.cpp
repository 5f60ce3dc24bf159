/*
 * Keeps one console per user, display and settings file. Claim first connects to the local socket
 * whose name NameFor derives. If something answers, Claim sends it the activate line and returns
 * false. Otherwise Claim listens on that name, and each client whose data contains that line
 * raises ActivationRequested.
 */
#include "console/main/SingleInstance.h"

#include <QCryptographicHash>
#include <QGuiApplication>
#include <QLocalServer>
#include <QLocalSocket>
#include <unistd.h>

namespace kestrova {

namespace {

constexpr int ConnectTimeoutMs = 1000;
const QByteArray kActivate = QByteArrayLiteral("activate\n");

} // namespace

SingleInstance::SingleInstance(QString name, QObject* parent)
    : QObject(parent), name_(std::move(name)) {}

SingleInstance::~SingleInstance() {
    if (server_)
        server_->close();
}

// The uid, both display variables, the platform name and the settings path are hashed with bars
// between them. The name is the prefix plus the first 20 hex digits of the SHA-1, so its length
// never varies.
QString SingleInstance::NameFor(const QString& settingsFile) {
    QCryptographicHash hash(QCryptographicHash::Sha1);
    hash.addData(QByteArray::number(static_cast<qulonglong>(::getuid())));
    hash.addData(QByteArrayLiteral("|"));
    hash.addData(qgetenv("WAYLAND_DISPLAY"));
    hash.addData(QByteArrayLiteral("|"));
    hash.addData(qgetenv("DISPLAY"));
    hash.addData(QByteArrayLiteral("|"));
    hash.addData(QGuiApplication::platformName().toUtf8());
    hash.addData(QByteArrayLiteral("|"));
    hash.addData(settingsFile.toUtf8());
    return QStringLiteral("kestrova-console-") +
           QString::fromLatin1(hash.result().toHex().left(20));
}

bool SingleInstance::AskRunningInstance() {
    QLocalSocket socket;
    socket.connectToServer(name_);
    if (!socket.waitForConnected(ConnectTimeoutMs))
        return false;
    socket.write(kActivate);
    socket.waitForBytesWritten(ConnectTimeoutMs);
    socket.disconnectFromServer();
    return true;
}

bool SingleInstance::Claim() {
    if (AskRunningInstance())
        return false;
    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    // Listening fails while a socket of that name exists. Since nobody answered above, the socket
    // is removed and listening is retried once. If that also fails, Claim still returns true, with
    // no guard.
    if (!server_->listen(name_)) {
        // A socket left behind by a console that did not end cleanly: nobody
        // answered on it above, so it can go.
        QLocalServer::removeServer(name_);
        if (!server_->listen(name_))
            return true;
    }
    connect(server_, &QLocalServer::newConnection, this, &SingleInstance::AcceptConnections);
    return true;
}

void SingleInstance::AcceptConnections() {
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            if (socket->readAll().contains(kActivate))
                emit ActivationRequested();
        });
        // Data that arrived before the readyRead connection was made does not raise that signal
        // again, so whatever is already buffered is checked here.
        if (socket->bytesAvailable() > 0 && socket->readAll().contains(kActivate))
            emit ActivationRequested();
    }
}

} // namespace kestrova
