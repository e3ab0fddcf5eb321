// "Speichern unter…" fails in German words only: the errno's words come from
// the serial library's one table, not from Qt's English error strings.
#include "receive/LineStore.h"
#include "views/SaveDialog.h"

#include <QApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Words of the English error strings that must not show.
bool soundsEnglish(const QString &why)
{
    // Matched as substrings in any letter case, so German words count too when they hold one of
    // these: "Dateisystem" would be caught by "system".
    for (const char *w : { "denied", "directory", "space", "such", "file", "system", "read-only", "Operation",
             "permitted", "error", "Unknown" })
        if (why.contains(QLatin1String(w), Qt::CaseInsensitive))
            return true;
    return false;
}

// Success comes back as a bracketed marker that equals none of the expected messages, so a save
// that wrongly succeeds fails the caller's comparison.
QString saveWhy(const QString &path)
{
    kivo::LineStore text;
    text.setAll("KIVO");
    QString why;
    if (kivo::saveText(text, path, &why))
        return QStringLiteral("(gespeichert)");
    return why;
}

} // namespace

class TestSaveWords : public QObject {
    Q_OBJECT
private slots:
    void failuresInGerman_data();
    void failuresInGerman();
    void permissionDenied();
};

void TestSaveWords::failuresInGerman_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("words");
    // "@dir" stands for the temporary folder, which doesn't exist until failuresInGerman() makes
    // one for the row and puts its path in.
    QTest::newRow("a folder") << "@dir" << QString::fromUtf8("ist ein Ordner");
    QTest::newRow("in a missing folder") << "@dir/fehlt/x.txt"
                                         << QString::fromUtf8("Datei oder Ordner nicht vorhanden");
    // Linux lets /dev/full be opened but fails writes to it with ENOSPC, so this row covers an
    // error that comes after the open.
    QTest::newRow("a disk that is full") << "/dev/full" << QString::fromUtf8("kein Platz mehr auf dem Datenträger");
    // 300 characters exceed the 255 bytes that common Linux file systems allow for one name.
    QTest::newRow("a name too long") << "@dir/" + QString(300, 'x') << QString::fromUtf8("Pfad oder Name zu lang");
}

void TestSaveWords::failuresInGerman()
{
    QFETCH(QString, path);
    QFETCH(QString, words);
    QTemporaryDir dir;
    path.replace("@dir", dir.path());
    const QString why = saveWhy(path);
    QCOMPARE(why, words);
    QVERIFY2(!soundsEnglish(why), qPrintable(why));
}

// A folder the user may not write to; as root, asked of an unprivileged child.
void TestSaveWords::permissionDenied()
{
    QTemporaryDir dir;
    // QTemporaryDir makes its folder for the owner alone; 0755 lets the child's user enter it but
    // still not write.
    QVERIFY(::chmod(dir.path().toLocal8Bit().constData(), 0755) == 0);
    const QString path = dir.filePath("x.txt");
    QString why;
    // Root passes over permission bits, so taking away the write bit would not make the save fail.
    if (::geteuid() == 0) {
        QProcess child;
        child.start(QCoreApplication::applicationFilePath(), { "--save-as-nobody", path });
        QVERIFY(child.waitForFinished(10000));
        why = QString::fromUtf8(child.readAllStandardOutput()).trimmed();
    } else {
        // The mode is put back before the comparison, which returns on failure, so the folder can
        // still be cleaned up.
        QVERIFY(::chmod(dir.path().toLocal8Bit().constData(), 0555) == 0);
        why = saveWhy(path);
        ::chmod(dir.path().toLocal8Bit().constData(), 0755);
    }
    QCOMPARE(why, QString::fromUtf8("Zugriff verweigert"));
}

int main(int argc, char **argv)
{
    if (argc == 3 && std::strcmp(argv[1], "--save-as-nobody") == 0) {
        QApplication app(argc, argv);
        // The group goes first: once the user ID is no longer root's, setgid() would be refused.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            return 2;
        std::printf("%s\n", saveWhy(QString::fromLocal8Bit(argv[2])).toUtf8().constData());
        return 0;
    }
    QApplication app(argc, argv);
    TestSaveWords t;
    return QTest::qExec(&t, argc, argv);
}
#include "test_savewords.moc"
