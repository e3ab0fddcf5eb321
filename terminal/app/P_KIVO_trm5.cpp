// The program: one window, then the event loop until it is closed.
#include "platform/Files.h"
#include "platform/Platform.h"
#include "window/KIVO_trm5.h"

#include <QApplication>
#include <QFileInfo>
#include <QList>
#include <QThreadPool>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

bool isSet(const char *name)
{
    const char *v = std::getenv(name);
    return v && *v;
}

bool waylandSocket()
{
    if (isSet("WAYLAND_DISPLAY"))
        return true;
    const char *run = std::getenv("XDG_RUNTIME_DIR");
    return run && *run && QFileInfo::exists(QString::fromLocal8Bit(run) + QStringLiteral("/wayland-0"));
}

// Qt ends a program it cannot give a screen with an abort; a missing
// display is said before that, as the person's own mistake and not a crash.
// Only the platforms that draw on a display server are asked about.
bool displayMissing(int argc, char **argv)
{
    const char *qpa = std::getenv("QT_QPA_PLATFORM");
    std::string platform = qpa ? qpa : "";
    bool displayArg = false;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "-platform") == 0)
            platform = argv[i + 1];
        if (std::strcmp(argv[i], "-display") == 0)
            displayArg = true;
    }
    const bool x11 = displayArg || isSet("DISPLAY");
    if (platform.empty())
        return !x11 && !waylandSocket();
    // "wayland;xcb": the first that can start is taken; "xcb:arg" carries arguments.
    for (size_t from = 0; from <= platform.size();) {
        size_t to = platform.find(';', from);
        if (to == std::string::npos)
            to = platform.size();
        const std::string entry = platform.substr(from, to - from);
        const std::string name = entry.substr(0, entry.find(':'));
        if (name == "xcb" ? x11 : name.rfind("wayland", 0) == 0 ? waylandSocket() : true)
            return false;
        from = to + 1;
    }
    return true;
}

struct Note {
    QtMsgType type;
    QByteArray category;
    QString text;
};

QByteArray programName;
QtMessageHandler qtHandler = nullptr;
QList<Note> *platformNotes = nullptr;

// While the application starts: a display that is named but does not answer
// ends the same way as a missing one. Qt's own notes on the platform wait
// until it is clear whether they matter.
void startupMessage(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    if (type == QtFatalMsg && text.contains(QLatin1String("platform plugin"))) {
        const auto value = [](const char *name) { return isSet(name) ? std::getenv(name) : "(nicht gesetzt)"; };
        std::fprintf(stderr,
            "%s braucht eine grafische Sitzung, kann aber keine Anzeige öffnen (DISPLAY: %s, WAYLAND_DISPLAY: %s, "
            "QT_QPA_PLATFORM: %s).\n",
            programName.constData(), value("DISPLAY"), value("WAYLAND_DISPLAY"), value("QT_QPA_PLATFORM"));
        std::_Exit(1);
    }
    if (platformNotes && context.category && std::strncmp(context.category, "qt.qpa", 6) == 0) {
        platformNotes->append({ type, QByteArray(context.category), text });
        return;
    }
    qtHandler(type, context, text);
}

} // namespace

int main(int argc, char *argv[])
{
    // A pipe or socket whose reader has gone is a failed write with its words.
    kivo::ignoreBrokenPipes();
    kivo::largeBuffersInPages();
    programName = applicationTitle(QString::fromLocal8Bit(argv[0])).toLocal8Bit();
    if (displayMissing(argc, argv)) {
        std::fprintf(stderr,
            "%s braucht eine grafische Sitzung: keine Anzeige gefunden (DISPLAY und WAYLAND_DISPLAY sind nicht "
            "gesetzt). Bitte in einer Desktop-Sitzung starten.\n",
            programName.constData());
        return 1;
    }
    QList<Note> notes;
    platformNotes = &notes;
    qtHandler = qInstallMessageHandler(startupMessage);
    QApplication app(argc, argv);
    platformNotes = nullptr;
    qInstallMessageHandler(qtHandler);
    for (const Note &n : notes)
        qtHandler(n.type, QMessageLogContext(nullptr, 0, nullptr, n.category.constData()), n.text);
    QApplication::setApplicationName(applicationTitle(QString::fromLocal8Bit(argv[0])));
    useGermanQtTexts();
    // Qt's raster engine hands each tall fill to the global pool in pieces
    // and waits for them: for a terminal's repaints the hand-over (a wake-up
    // of every pool thread per fill) costs more than the fill itself.
    QThreadPool::globalInstance()->setMaxThreadCount(1);
    TForm1 Form1;
    Form1.show();
    return QApplication::exec();
}
