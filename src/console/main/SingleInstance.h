#pragma once
// One console per user and desktop. The first instance listens on a local
// socket named after the user, the desktop and the console's settings file; a
// later start finds it there, asks it to come to the front, and ends.

#include <QObject>
#include <QString>

class QLocalServer;

namespace kestrova {

class SingleInstance final : public QObject {
    Q_OBJECT
public:
    explicit SingleInstance(QString name, QObject* parent = nullptr);
    ~SingleInstance() override;

    // The socket name for this user and desktop and the given settings file.
    static QString NameFor(const QString& settingsFile);

    // True when this process is now the instance (or when no guard could be
    // set up: running beats refusing to run). False when another instance
    // answered; it has been asked to come to the front.
    bool Claim();

    const QString& Name() const { return name_; }

signals:
    // Another start asked this instance to come to the front.
    void ActivationRequested();

private:
    bool AskRunningInstance();
    void AcceptConnections();

    QString name_;
    QLocalServer* server_ = nullptr;
};

} // namespace kestrova
