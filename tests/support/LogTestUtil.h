// Small helpers of the session-log tests: files, a captured standard error.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

inline QByteArray fileBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The text form's lines with their time stamps checked and taken off.
inline QStringList unstamped(const QByteArray &text, bool *allStamped)
{
    static const QRegularExpression stamp(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} "));
    *allStamped = text.endsWith('\n');
    QStringList out;
    for (const QByteArray &line : text.split('\n')) {
        if (line.isEmpty())
            continue;
        const QString s = QString::fromLatin1(line);
        if (!stamp.match(s).hasMatch())
            *allStamped = false;
        out << s.mid(24);
    }
    return out;
}

// What the process writes to standard error while it lives.
class StderrCapture {
public:
    StderrCapture() : path_(QStringLiteral("/tmp/kivo-stderr-%1").arg(::getpid()))
    {
        std::fflush(stderr);
        saved_ = ::dup(2);
        const int fd = ::open(path_.toLocal8Bit().constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, 2);
        ::close(fd);
    }
    ~StderrCapture() { restore(); }
    QString text()
    {
        std::fflush(stderr);
        return QString::fromLocal8Bit(fileBytes(path_));
    }
    void restore()
    {
        if (saved_ < 0)
            return;
        std::fflush(stderr);
        ::dup2(saved_, 2);
        ::close(saved_);
        saved_ = -1;
        // Echo what was caught, so a failing run still shows it.
        const QByteArray caught = fileBytes(path_);
        std::fwrite(caught.constData(), 1, size_t(caught.size()), stderr);
        QFile::remove(path_);
    }

private:
    QString path_;
    int saved_ = -1;
};
