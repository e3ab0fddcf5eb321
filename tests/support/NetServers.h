// Servers for the network port's tests: the real ser2net in front of a
// pseudo-terminal, and the scripted ones of netserver.py. All listen on
// 127.0.0.1 only, on a port picked free, and the test stops them.
#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <QThread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace net {

// A port held bound and never listened on, for as long as it lives: a connect
// to it is refused, and no other program can take it meanwhile, as it can a
// port merely found free.
class RefusingPort {
public:
    RefusingPort() : s_(::socket(AF_INET, SOCK_STREAM, 0))
    {
        sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (s_ >= 0 && ::bind(s_, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0
            && ::getsockname(s_, reinterpret_cast<sockaddr *>(&a), &len) == 0)
            port_ = ntohs(a.sin_port);
    }
    ~RefusingPort()
    {
        if (s_ >= 0)
            ::close(s_);
    }
    RefusingPort(const RefusingPort &) = delete;
    RefusingPort &operator=(const RefusingPort &) = delete;
    quint16 port() const { return port_; }

private:
    int s_;
    quint16 port_ = 0;
};

// A port nothing listens on now: held only as long as it takes to find it.
inline quint16 freePort()
{
    return RefusingPort().port();
}

inline bool accepts(quint16 port)
{
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    const bool ok = ::connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    ::close(s);
    return ok;
}

// ser2net serving device on 127.0.0.1: RFC 2217 (telnet) or raw TCP.
class Ser2net {
public:
    explicit Ser2net(QString device, bool rfc2217 = true) : device_(std::move(device)), rfc2217_(rfc2217) { }
    ~Ser2net() { stop(); }

    // Starts it on port (0: a free one) and waits until it accepts.
    bool start(quint16 port = 0)
    {
        for (int attempt = 0; attempt < 5; ++attempt) {
            port_ = port ? port : freePort();
            const QString conf = dir_.filePath(QStringLiteral("ser2net.yaml"));
            QFile f(conf);
            if (!f.open(QIODevice::WriteOnly))
                return false;
            f.write(QStringLiteral("connection: &kivo\n"
                                   "  accepter: %1tcp,127.0.0.1,%2\n"
                                   "  connector: serialdev,%3,9600n81,local\n"
                                   "  options:\n"
                                   "    kickolduser: true\n")
                        .arg(rfc2217_ ? QStringLiteral("telnet(rfc2217),") : QString())
                        .arg(port_)
                        .arg(device_)
                        .toUtf8());
            f.close();
            proc_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            proc_.start(QStringLiteral("ser2net"),
                { QStringLiteral("-n"), QStringLiteral("-c"), conf, QStringLiteral("-P"),
                    dir_.filePath(QStringLiteral("ser2net.pid")) });
            if (!proc_.waitForStarted(5000))
                return false;
            QElapsedTimer t;
            t.start();
            while (t.elapsed() < 5000 && proc_.state() == QProcess::Running) {
                if (accepts(port_))
                    return true;
                QThread::msleep(20);
            }
            stop();
            if (port)
                QThread::msleep(200); // the same port: give it a moment
        }
        return false;
    }
    void stop()
    {
        if (proc_.state() != QProcess::NotRunning) {
            proc_.terminate();
            if (!proc_.waitForFinished(5000)) {
                proc_.kill();
                proc_.waitForFinished(5000);
            }
        }
    }
    quint16 port() const { return port_; }
    qint64 pid() const { return proc_.processId(); }
    QByteArray url() const
    {
        return (rfc2217_ ? "rfc2217://127.0.0.1:" : "tcp://127.0.0.1:") + QByteArray::number(port_);
    }

private:
    QString device_;
    bool rfc2217_;
    quint16 port_ = 0;
    QTemporaryDir dir_;
    QProcess proc_;
};

#ifdef KIVO_TESTS_DIR
// One of netserver.py's servers.
class Scripted {
public:
    // On port, or one it picks.
    explicit Scripted(const QString &mode, quint16 port = 0)
    {
        proc_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        proc_.start(QStringLiteral("/usr/bin/python3"),
            { QStringLiteral(KIVO_TESTS_DIR "/netserver.py"), mode, QString::number(port) });
        if (proc_.waitForReadyRead(10000))
            port_ = quint16(proc_.readLine().trimmed().toUInt());
    }
    ~Scripted()
    {
        proc_.kill();
        proc_.waitForFinished(5000);
    }
    quint16 port() const { return port_; }
    QByteArray url() const { return "rfc2217://127.0.0.1:" + QByteArray::number(port_); }
    // A line on the server's standard input.
    void tell(const QByteArray &line)
    {
        proc_.write(line + "\n");
        proc_.waitForBytesWritten(5000);
    }
    // Waits at most ms for the server to print line.
    bool said(const QByteArray &line, int ms)
    {
        QElapsedTimer t;
        t.start();
        do {
            while (proc_.canReadLine())
                if (proc_.readLine().trimmed() == line)
                    return true;
        } while (proc_.waitForReadyRead(int(std::max<qint64>(1, ms - t.elapsed()))) || t.elapsed() < ms);
        return false;
    }

private:
    QProcess proc_;
    quint16 port_ = 0;
};
#endif

} // namespace net
