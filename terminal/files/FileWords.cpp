/*
 * Finds German words for an error number by searching one constant table from the top.
 * fileErrorWords goes there first and turns to Qt's coarser error class only when no number was
 * left. Nothing shared is changed by a call, which is what lets several threads ask at the same
 * time.
 */
#include "files/FileWords.h"

#include <QFileDevice>
#include <cerrno>
#include <utility>

namespace kivo {

namespace {

// What a file call can fail with.
const std::pair<int, const char *> fileErrnos[] = {
    { EPERM, "Vorgang nicht erlaubt" },
    { ENOENT, "Datei oder Ordner nicht vorhanden" },
    { EIO, "Ein-/Ausgabefehler" },
    { ENXIO, "Gerät nicht vorhanden" },
    { EAGAIN, "Betriebsmittel vorübergehend nicht verfügbar" },
    { ENOMEM, "nicht genügend Speicher" },
    { EACCES, "Zugriff verweigert" },
    { EBUSY, "Gerät oder Betriebsmittel belegt" },
    { EEXIST, "Datei ist schon vorhanden" },
    { EXDEV, "Verweis über Dateisystemgrenzen hinweg" },
    { ENODEV, "kein solches Gerät" },
    { ENOTDIR, "ein Teil des Pfads ist kein Ordner" },
    { EISDIR, "ist ein Ordner" },
    { EINVAL, "ungültiges Argument" },
    { ENFILE, "im ganzen System sind zu viele Dateien offen" },
    { EMFILE, "dieses Programm hat zu viele Dateien offen" },
    { ETXTBSY, "Programmdatei wird gerade ausgeführt" },
    { EFBIG, "Datei zu groß" },
    { ENOSPC, "kein Platz mehr auf dem Datenträger" },
    { ESPIPE, "Positionieren nicht möglich" },
    { EROFS, "Dateisystem nur lesbar" },
    { EMLINK, "zu viele Verknüpfungen" },
    { EPIPE, "die Gegenseite ist geschlossen" },
    { ENAMETOOLONG, "Pfad oder Name zu lang" },
    { ELOOP, "zu viele symbolische Verknüpfungen hintereinander (wohl eine Schleife)" },
    { EOPNOTSUPP, "Vorgang nicht unterstützt" },
    { ETIMEDOUT, "Zeitüberschreitung" },
#ifdef EDQUOT
    { EDQUOT, "Speicherkontingent überschritten" },
#endif
#ifdef ESTALE
    { ESTALE, "veraltete Dateiverbindung (Netzlaufwerk)" },
#endif
    { ENOLCK, "keine Sperre verfügbar" },
    { ECANCELED, "abgebrochen" },
};

} // namespace

// A number outside the table still reaches the user: 9999 gives "Systemfehler 9999". Zero is not
// in the table either, so a caller that may have no errno goes through fileErrorWords.
QString errnoWords(int err)
{
    for (const auto &[e, words] : fileErrnos)
        if (e == err)
            return QString::fromUtf8(words);
    return QStringLiteral("Systemfehler %1").arg(err);
}

QString fileErrorWords(int err, int qtFileError)
{
    // The errno says more than Qt's class, so it wins. The caller has to save it straight after
    // the failed call, since later library calls may overwrite it.
    if (err != 0)
        return errnoWords(err);
    switch (qtFileError) {
    case QFileDevice::ResourceError:
        return QStringLiteral("kein Platz oder keine Mittel mehr");
    case QFileDevice::PermissionsError:
        // Borrows the table's words, so a refusal reads the same whichever way it was reported.
        return errnoWords(EACCES);
    case QFileDevice::OpenError:
        return QStringLiteral("die Datei lässt sich nicht öffnen");
    default:
        break;
    }
    return QStringLiteral("Schreibfehler");
}

} // namespace kivo
