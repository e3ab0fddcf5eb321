// The program's one file dialog along the user's path, for each of its three
// callers in a shown window: Qt's own dialog, sizes and dates in German
// whatever the system's language, the documents folder to start with and
// then the folder of the file chosen last.
#include "sessionlog/SessionLogUi.h"
#include "support/Recorder.h"
#include "upload/UploadSender.h"
#include "views/CompactMemo.h"
#include "window/KIVO_trm5.h"

#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTreeView>
#include <QtTest>

#include <functional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// What the dialog showed when it came up.
struct Seen {
    bool shown = false;
    bool own = false; // Qt's, not the platform's
    QString folder;
    QString size, date, sizeHeader;
    QLocale::Language language = QLocale::AnyLanguage;
};

// Looks at the next file dialog once it is up, then types `answer` into its
// name field and presses Enter, or cancels it when `answer` is empty.
class Answer : public QObject {
public:
    Answer(QString answer, Seen &seen) : answer_(std::move(answer)), seen_(seen)
    {
        connect(&poll_, &QTimer::timeout, this, [this] {
            auto *d = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
            if (!d || !d->isVisible())
                return;
            if (++polls_ > 200) {
                d->reject();
                return;
            }
            if (!seen_.shown) {
                seen_.shown = true;
                look(d);
            }
            auto *field = d->findChild<QLineEdit *>("fileNameEdit");
            if (answer_.isEmpty() || !field) {
                d->reject();
                return;
            }
            field->setText(answer_);
            QTest::keyClick(field, Qt::Key_Return);
        });
        poll_.start(20);
    }

private:
    void look(QFileDialog *d)
    {
        seen_.own = d->testOption(QFileDialog::DontUseNativeDialog);
        seen_.folder = d->directory().absolutePath();
        seen_.language = d->locale().language();
        d->selectNameFilter(QStringLiteral("Alle Dateien (*)")); // as a person picks it to see every file
        auto *tree = d->findChild<QTreeView *>("treeView");
        QAbstractItemModel *model = tree ? tree->model() : nullptr;
        QTRY_VERIFY_WITH_TIMEOUT(model && tree->rootIndex().isValid() && model->rowCount(tree->rootIndex()) > 0, 5000);
        seen_.sizeHeader = model->headerData(1, Qt::Horizontal).toString();
        for (int r = 0; r < model->rowCount(tree->rootIndex()); ++r)
            if (model->index(r, 0, tree->rootIndex()).data().toString() == QLatin1String("alt.hex")) {
                seen_.size = model->index(r, 1, tree->rootIndex()).data().toString();
                seen_.date = model->index(r, 3, tree->rootIndex()).data().toString();
            }
    }
    QString answer_;
    Seen &seen_;
    QTimer poll_;
    int polls_ = 0;
};

} // namespace

class TestFileDialog : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init() { rec::reset(); }
    void oneWayForAllThree_data();
    void oneWayForAllThree();
    void fifoNamedAsItIs_data();
    void fifoNamedAsItIs();

private:
    QTemporaryDir home_;
};

void TestFileDialog::initTestCase()
{
    // A home of its own with a documents folder, as a desktop has one; the
    // system's language English, so German must come from the program.
    qputenv("HOME", home_.path().toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", home_.filePath(".config").toLocal8Bit());
    useGermanQtTexts(); // Qt's own words in German, as the program loads them
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    QVERIFY(QDir(home_.path()).mkpath("Documents"));
    QVERIFY(QDir(home_.path()).mkpath("elsewhere"));
    QFile f(home_.filePath("Documents/alt.hex"));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(75, 'x'));
    f.flush();
    QVERIFY(f.setFileTime(QDateTime(QDate(2024, 12, 25), QTime(10, 30)), QFileDevice::FileModificationTime));
    QFile other(home_.filePath("elsewhere/prog.hex"));
    QVERIFY(other.open(QIODevice::WriteOnly));
    other.write(":00000001FF\n");
}

void TestFileDialog::oneWayForAllThree_data()
{
    QTest::addColumn<QString>("caller");
    QTest::newRow("Datei senden") << QString("upload");
    QTest::newRow("Mitschnitt starten…") << QString("log");
    QTest::newRow("Speichern unter…") << QString("save");
}

void TestFileDialog::oneWayForAllThree()
{
    QFETCH(QString, caller);
    TForm1 w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    // Opens the caller's dialog as a person does.
    const std::function<void()> open = [&] {
        if (caller == QLatin1String("upload")) {
            w.upload()->openDialog();
            QTRY_VERIFY(w.upload()->dialog() && w.upload()->dialog()->isVisible());
            QTest::mouseClick(w.upload()->dialog()->browse, Qt::LeftButton);
            return;
        }
        std::unique_ptr<QMenu> menu(w.MemoTextIn->createContextMenu());
        QAction *item
            = caller == QLatin1String("save") ? menu->findChild<QAction *>("saveAs") : menu->actions().constLast();
        QVERIFY(item);
        item->trigger();
    };
    // A file there for the upload, a new one for the others.
    const QString chosen
        = home_.filePath(caller == QLatin1String("upload") ? "elsewhere/prog.hex" : "elsewhere/neu-" + caller + ".txt");
    Seen first;
    {
        Answer a(chosen, first);
        open();
        QTRY_VERIFY(first.shown);
    }
    QVERIFY(first.own);
    QCOMPARE(first.language, QLocale::German);
    QCOMPARE(first.folder, QDir(home_.filePath("Documents")).absolutePath());
    QCOMPARE(first.size, QString("75 Bytes"));
    QCOMPARE(first.date, QString("25.12.24 10:30"));
    QCOMPARE(first.sizeHeader, QString::fromUtf8("Größe"));
    if (caller == QLatin1String("upload")) {
        QTRY_COMPARE(w.upload()->dialog()->file->text(), chosen);
    } else if (caller == QLatin1String("log")) {
        QTRY_VERIFY(w.sessionLog()->log().running());
        w.sessionLog()->stop();
    } else {
        QTRY_VERIFY(QFile::exists(chosen));
    }
    // The next time it starts where the last file was chosen.
    Seen second;
    {
        Answer a(QString(), second);
        open();
        QTRY_VERIFY(second.shown);
    }
    QCOMPARE(second.folder, QDir(home_.filePath("elsewhere")).absolutePath());
    if (w.upload()->dialog())
        w.upload()->dialog()->reject();
}

void TestFileDialog::fifoNamedAsItIs_data()
{
    QTest::addColumn<QString>("caller");
    QTest::newRow("Mitschnitt starten…") << QString("log");
    QTest::newRow("Speichern unter…") << QString("save");
}

// A FIFO named without a suffix is written as it is, not a new file with
// the suffix beside it.
void TestFileDialog::fifoNamedAsItIs()
{
    QFETCH(QString, caller);
    TForm1 w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    w.MemoTextIn->setPlainText(QStringLiteral("A"));
    const QString fifo = home_.filePath("elsewhere/board-" + caller);
    QCOMPARE(::mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
    const auto gone = qScopeGuard([&] { QFile::remove(fifo); });
    // Its reader, so that the writer finds one.
    const int fd = ::open(fifo.toLocal8Bit().constData(), O_RDONLY | O_NONBLOCK);
    QVERIFY(fd >= 0);
    const auto closed = qScopeGuard([fd] { ::close(fd); });
    Seen seen;
    {
        Answer a(fifo, seen);
        std::unique_ptr<QMenu> menu(w.MemoTextIn->createContextMenu());
        QAction *item
            = caller == QLatin1String("save") ? menu->findChild<QAction *>("saveAs") : menu->actions().constLast();
        QVERIFY(item);
        item->trigger();
        QTRY_VERIFY(seen.shown);
    }
    if (caller == QLatin1String("log")) {
        QTRY_VERIFY(w.sessionLog()->log().running());
        w.sessionLog()->stop();
    } else {
        // The save is over when the dialog is: what it wrote waits in the FIFO.
        char buf[64];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        QVERIFY(n > 0);
        QCOMPARE(QByteArray(buf, int(n)), QByteArray("A"));
    }
    QVERIFY(!QFile::exists(fifo + (caller == QLatin1String("log") ? ".log" : ".txt")));
}

QTEST_MAIN(TestFileDialog)
#include "test_filedialog.moc"
