// "Datei senden" as a dialog of its own: the file read off the window's
// thread once typing pauses, once per path, a stale read dropped; a file
// over 16 MB refused unread; the summary's address range on one row at any
// width; a prompt outside the line's code page refused.
#include "support/HexFiles.h"
#include "upload/UploadDialog.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextLayout>
#include <QThreadPool>
#include <QtTest>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString writeFile(const QTemporaryDir &dir, const QString &name, const std::string &bytes)
{
    QString path = dir.filePath(name);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return {};
    f.write(bytes.data(), qint64(bytes.size()));
    return path;
}

kivo::UploadChoice with(const QString &path)
{
    kivo::UploadChoice c;
    c.path = path;
    return c;
}

QMessageBox *refusal(QWidget *d)
{
    for (auto *b : d->findChildren<QMessageBox *>(QStringLiteral("uploadRefused")))
        if (b->isVisible())
            return b;
    return nullptr;
}

} // namespace

class TestUploadDialog : public QObject {
    Q_OBJECT
private slots:
    void readOncePerPathAfterTyping();
    void staleReadDropped();
    void fifoRefusedUnread();
    void tooLargeRefusedUnread();
    void addressRangeOnOneRow();
    void promptInTheLinesCodePage_data();
    void promptInTheLinesCodePage();
};

void TestUploadDialog::readOncePerPathAfterTyping()
{
    QTemporaryDir dir;
    const QString path = writeFile(dir, "p.hex", hexfiles::intelHex(3, 16));
    kivo::UploadDialog d({}, nullptr);
    d.show();
    QVERIFY(QTest::qWaitForWindowExposed(&d));
    d.file->setFocus();
    QTest::keyClicks(d.file, path); // a key at a time, as typed
    QCOMPARE(d.readsStarted(), 0); // nothing read while the keys come
    QTRY_VERIFY(d.about->text().contains(QStringLiteral("Intel-HEX, 4 Datensätze")));
    QCOMPARE(d.readsStarted(), 1);
    // The same path typed again, and a key typed and taken back: no new read.
    QTest::keyClick(d.file, Qt::Key_X);
    QTest::keyClick(d.file, Qt::Key_Backspace);
    QTest::qWait(2 * kivo::UploadDialog::kTypingPauseMs);
    QCOMPARE(d.readsStarted(), 1);
    // Another form of the same file is another read.
    d.raw->click();
    QTRY_COMPARE(d.readsStarted(), 2);
    QTRY_VERIFY(d.about->text().contains(QStringLiteral("Intel-HEX, 4 Datensätze")));
}

// A read that takes its time (a slow disk, a file on a hung server),
// overtaken by another path's: only the later one is shown, also once the
// first ends.
void TestUploadDialog::staleReadDropped()
{
    QTemporaryDir dir;
    const QString slow = writeFile(dir, "slow.txt", "1\n2\n3\n");
    const QString small = writeFile(dir, "small.txt", "a\nb\n");
    // The slow read waits for the test, at most 10 s, so that a dialog
    // waiting on it fails the test instead of hanging it.
    auto gate = std::make_shared<std::pair<std::mutex, std::condition_variable>>();
    auto open = std::make_shared<bool>(false);
    const auto release = [gate, open] {
        {
            const std::lock_guard<std::mutex> lock(gate->first);
            *open = true;
        }
        gate->second.notify_all();
    };
    const auto releaseAtEnd = qScopeGuard(release);
    kivo::UploadDialog d(with(QString()), nullptr);
    d.setReader([gate, open, slow](const QString &path, bool raw) {
        if (path == slow) {
            std::unique_lock<std::mutex> lock(gate->first);
            gate->second.wait_for(lock, std::chrono::seconds(10), [&] { return *open; });
        }
        return kivo::readAndPlan(path, raw);
    });
    d.show();
    d.file->setText(slow);
    QTRY_COMPARE(d.readsStarted(), 1);
    QCOMPARE(d.about->text(), QString::fromUtf8("Die Datei wird gelesen…"));
    d.file->setText(small);
    QTRY_COMPARE(d.readsStarted(), 2);
    QTRY_COMPARE(d.about->text(), QStringLiteral("4 Bytes, 2 Zeilen"));
    // The slow read ends now, with other lines; it changes nothing.
    release();
    QThreadPool::globalInstance()->waitForDone(5000);
    QCoreApplication::processEvents();
    QTest::qWait(50);
    QCOMPARE(d.about->text(), QStringLiteral("4 Bytes, 2 Zeilen"));
}

// A FIFO or a device is refused at once: its read would wait for a writer.
void TestUploadDialog::fifoRefusedUnread()
{
    QTemporaryDir dir;
    const QString pipe = dir.filePath("pipe");
    QCOMPARE(mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    // Should a read wait for a writer, a writer comes after 10 s, so that the
    // test fails instead of hanging.
    std::mutex m;
    std::condition_variable over;
    bool done = false;
    std::thread unblock([&] {
        std::unique_lock<std::mutex> lock(m);
        if (over.wait_for(lock, std::chrono::seconds(10), [&] { return done; }))
            return;
        const int fd = ::open(QFile::encodeName(pipe).constData(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0)
            ::close(fd);
    });
    const auto stopUnblock = qScopeGuard([&] {
        {
            const std::lock_guard<std::mutex> lock(m);
            done = true;
        }
        over.notify_all();
        unblock.join();
        // A read still waiting in the pool's open is let go.
        const int fd = ::open(QFile::encodeName(pipe).constData(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0)
            ::close(fd);
    });
    kivo::UploadDialog d(with(pipe), nullptr);
    d.show();
    QTRY_VERIFY_WITH_TIMEOUT(d.about->text().contains(QString::fromUtf8("keine gewöhnliche Datei")), 5000);
    for (const QString &path : { pipe, QStringLiteral("/dev/null") }) {
        const kivo::upload::Plan p = kivo::readAndPlan(path, false);
        QVERIFY2(
            QString::fromStdString(p.error).contains(QString::fromUtf8("keine gewöhnliche Datei")), p.error.c_str());
    }
}

void TestUploadDialog::tooLargeRefusedUnread()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("huge.bin");
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QVERIFY(f.resize(qint64(kivo::upload::kMaxFileBytes) + 1)); // sparse: no 16 MB written
    }
    kivo::UploadDialog d(with(path), nullptr);
    d.raw->setChecked(true);
    d.show();
    QTRY_VERIFY(d.about->text().contains(QString::fromUtf8("größer als 16 MB")));
    QVERIFY2(d.about->text().startsWith(QString::fromUtf8("16777217 Bytes")), qPrintable(d.about->text()));
    const kivo::upload::Plan p = kivo::readAndPlan(path, true);
    QVERIFY(p.lines.empty());
    QCOMPARE(p.bytes, size_t(0));
    d.send->click();
    QTRY_VERIFY(refusal(&d));
    QVERIFY(refusal(&d)->text().contains(QString::fromUtf8("Es wurde nichts gesendet.")));
    QVERIFY(d.isVisible());
}

// However narrow the dialog, "Adressen 0000–02FF" is never broken.
void TestUploadDialog::addressRangeOnOneRow()
{
    QTemporaryDir dir;
    const QString path = writeFile(dir, "p.s19",
        hexfiles::sRecord(1, 0x0000, 2, "hello") + "\n" + hexfiles::sRecord(1, 0x02FB, 2, "world") + "\n"
            + hexfiles::sRecord(9, 0, 2, "") + "\n");
    kivo::UploadDialog d(with(path), nullptr);
    d.show();
    QTRY_VERIFY(d.about->text().contains(QStringLiteral("0000")));
    const QString text = d.about->text();
    const int from = int(text.indexOf(QStringLiteral("Adressen")));
    const int to = int(text.indexOf(QStringLiteral("02FF")) + 4);
    QVERIFY(from > 0 && to > from);
    const QFontMetrics fm(d.about->font());
    const int rangeWidth = fm.horizontalAdvance(text.mid(from, to - from));
    for (int width = fm.horizontalAdvance(text) + 10; width >= rangeWidth; width -= 3) {
        QTextLayout layout(text, d.about->font());
        QTextOption o;
        o.setWrapMode(QTextOption::WordWrap); // as the label wraps
        layout.setTextOption(o);
        layout.beginLayout();
        for (QTextLine l = layout.createLine(); l.isValid(); l = layout.createLine())
            l.setLineWidth(width);
        layout.endLayout();
        const QTextLine first = layout.lineForTextPosition(from);
        const QTextLine last = layout.lineForTextPosition(to - 1);
        QVERIFY2(first.lineNumber() == last.lineNumber(),
            qPrintable(QStringLiteral("width %1: „%2“ | „%3“")
                           .arg(width)
                           .arg(text.mid(first.textStart(), first.textLength()),
                               text.mid(last.textStart(), last.textLength()))));
    }
}

void TestUploadDialog::promptInTheLinesCodePage_data()
{
    QTest::addColumn<QString>("prompt");
    QTest::addColumn<QByteArray>("bytes"); // empty: refused
    QTest::newRow("ASCII") << QString(">") << QByteArray(">");
    QTest::newRow("8-bit") << QString::fromUtf8("»") << QByteArray("\xbb");
    QTest::newRow("outside the code page") << QString::fromUtf8("Ω>") << QByteArray();
}

void TestUploadDialog::promptInTheLinesCodePage()
{
    QFETCH(QString, prompt);
    QFETCH(QByteArray, bytes);
    QTemporaryDir dir;
    const QString path = writeFile(dir, "p.txt", "a\n");
    kivo::UploadDialog d(with(path), nullptr);
    d.show();
    d.prompt->setText(prompt);
    QSignalSpy accepted(&d, &QDialog::accepted);
    d.send->click();
    if (bytes.isEmpty()) {
        QTRY_VERIFY(refusal(&d));
        QVERIFY2(refusal(&d)->text().contains(QString::fromUtf8("„Ω“ gibt es in der Codepage der Leitung")),
            qPrintable(refusal(&d)->text()));
        QVERIFY(accepted.isEmpty());
        return;
    }
    QTRY_COMPARE(accepted.size(), 1);
    const kivo::upload::Settings s = d.choice().settings();
    QCOMPARE(QByteArray::fromStdString(s.prompt), bytes);
}

QTEST_MAIN(TestUploadDialog)
#include "test_uploaddialog.moc"
