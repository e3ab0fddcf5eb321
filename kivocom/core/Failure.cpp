/*
 * Turns an errno into a kind of failure, and a failure into one German line. The kind serves
 * describe() as an index into a table of sentence patterns, whose placeholders it fills from the
 * failure's fields, asking errnoText() for the words of an errno. A compile-time check keeps that
 * table in step with the enum. The one piece of state that changes is a buffer for errno values
 * without words, and each thread has its own, so concurrent calls do not disturb one another.
 */
#include "core/Failure.h"

#include <cerrno>
#include <cstdio>
#include <iterator>
#include <utility>

namespace kivocom {

// Keeps only the distinctions that have a sentence of their own. The errno itself is not part of
// the result, so a caller that wants it named must also store it in Failure::err.
Failure::Kind kindOfErrno(int err)
{
    switch (err) {
    // None makes a Failure test false, so an errno of 0 reads as success.
    case 0:
        return Failure::None;
    case ENOENT:
    case ENODEV:
    case ENXIO:
        return Failure::Missing;
    case EBUSY:
        return Failure::Busy;
    case EACCES:
    case EPERM:
        return Failure::NoAccess;
    case EMFILE:
        return Failure::ProcessFdLimit;
    case ENFILE:
        return Failure::SystemFdLimit;
    case ENOMEM:
        return Failure::NoMemory;
    case ENOTTY:
        return Failure::NotSerial;
    // The row for System prints {e}, so an errno without a kind still gets its words: EIO ends as
    // "Ein-/Ausgabefehler".
    default:
        return Failure::System;
    }
}

namespace {

// What the system's error numbers mean, in the words of this program.
const std::pair<int, const char *> errnoTable[] = {
    { EPERM, "Vorgang nicht erlaubt" },
    { ENOENT, "Datei oder Ordner nicht vorhanden" },
    { EIO, "Ein-/Ausgabefehler" },
    { ENXIO, "Gerät nicht vorhanden" },
    { EBADF, "ungültiger Dateideskriptor" },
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
    { ENOTTY, "kein Terminal" },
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
    { ENETUNREACH, "Netz nicht erreichbar" },
    { EHOSTUNREACH, "Rechner nicht erreichbar" },
    { ECONNRESET, "Verbindung von der Gegenseite zurückgesetzt" },
#ifdef EDQUOT
    { EDQUOT, "Speicherkontingent überschritten" },
#endif
#ifdef ESTALE
    { ESTALE, "veraltete Dateiverbindung (Netzlaufwerk)" },
#endif
    { ENOLCK, "keine Sperre verfügbar" },
    { ECANCELED, "abgebrochen" },
};

// {d} the device, {x} the detail, {e} the errno in words, {n} the value. One
// row per kind, in the order of the kinds.
struct Words {
    // Read only by the compile-time check; describe() finds a row by its position.
    Failure::Kind kind;
    const char *text;
    // Needed where the sentence would have a hole without {x}; with null, {x} simply expands to
    // nothing.
    const char *withoutDetail; // when the detail is empty; null: the same
};

// A new kind needs its row at the same position as in the enum. The array has no stated size, so
// its length follows the rows and can be checked against KindCount.
constexpr Words table[] = {
    { Failure::None, "{d}", nullptr },
    { Failure::NotOpen, "kein Port geöffnet", nullptr },
    { Failure::BadMode, "{x}", nullptr },
    { Failure::NoSuchNumber, "{d}: keine solche Schnittstelle (die Nummern beginnen bei 1)", nullptr },
    { Failure::NoDevice,
        "{d}: kein Gerät für diese Nummer (KIVOCOM_{d} auf einen Gerätepfad oder auf loopback setzen; "
        "Schnittstellen dieses Rechners: {x})",
        nullptr },
    { Failure::Missing, "{d} existiert nicht (Gerät anschließen oder den Pfad in {x} berichtigen)",
        "{d} existiert nicht (Gerät anschließen, dann erneut Open)" },
    { Failure::NotSerial, "{d} ist kein serielles Gerät", nullptr },
    { Failure::Busy, "{d} ist belegt: {x} hat es geöffnet", "{d} ist belegt: ein anderes Programm hat es geöffnet" },
    { Failure::NoAccess,
        "{d}: Zugriff verweigert (das Gerät gehört der Gruppe {x}; in diese Gruppe eintreten mit sudo usermod -aG "
        "{x} $USER, dann neu anmelden)",
        "{d}: Zugriff verweigert" },
    { Failure::NoAccessRoot,
        "{d}: Zugriff verweigert (das Gerät gehört der Gruppe {x}; einen Administrator bitten, dem Gerät eine Gruppe "
        "wie dialout zu geben, etwa mit einer udev-Regel)",
        nullptr },
    { Failure::ProcessFdLimit,
        "{d} lässt sich nicht öffnen: dieses Programm hat keine Dateideskriptoren mehr frei (zu viele offene "
        "Dateien; die Grenze hebt ulimit -n an)",
        nullptr },
    { Failure::SystemFdLimit,
        "{d} lässt sich nicht öffnen: das System hat keine Dateideskriptoren mehr frei (zu viele offene Dateien "
        "auf dem ganzen Rechner)",
        nullptr },
    { Failure::NoMemory, "{d} lässt sich nicht öffnen: nicht genügend Speicher", nullptr },
    { Failure::NoThread, "{d} lässt sich nicht öffnen: das System startet keinen Thread für den Empfang ({e})",
        nullptr },
    { Failure::Refused, "{d} lehnt {x} ab", nullptr },
    { Failure::RefusedSpeed, "{d} lehnt {x} ab (es läuft mit {n})", nullptr },
    { Failure::Lost, "{d} verloren, warte auf seine Rückkehr", nullptr },
    { Failure::BadAddress, "{d} ist keine gültige Netzadresse: {x}", nullptr },
    { Failure::NameNotFound, "{d}: den Rechner {x} gibt es nicht (der Name lässt sich nicht auflösen)",
        "{d}: der Rechnername lässt sich nicht auflösen" },
    { Failure::LookupFailed,
        "{d}: der Name {x} lässt sich gerade nicht auflösen (der Namensdienst antwortet nicht; später erneut Open)",
        "{d}: der Rechnername lässt sich gerade nicht auflösen (der Namensdienst antwortet nicht)" },
    { Failure::ConnRefused,
        "{d}: der Rechner lehnt die Verbindung ab (auf diesem Port läuft kein Server, etwa ser2net)", nullptr },
    { Failure::ConnectTimedOut,
        "{d}: der Rechner antwortet nicht auf den Verbindungsaufbau (Zeitüberschreitung; Adresse, Port und "
        "Firewall prüfen)",
        nullptr },
    { Failure::TimedOut, "{d}: der Server antwortet nicht auf die Einstellungen (Zeitüberschreitung)", nullptr },
    { Failure::Silent,
        "{d}: der Server nimmt die Verbindung an, sagt aber nichts, auch nicht zu RFC 2217 (ein Server, der nur "
        "Daten weiterreicht, schweigt ebenso: für ihn tcp:// statt rfc2217://)",
        nullptr },
    { Failure::Malformed, "{d}: der Server beantwortet {x} nicht in der Form, die RFC 2217 vorschreibt",
        "{d}: der Server antwortet nicht in der Form, die RFC 2217 vorschreibt" },
    { Failure::NotRfc2217,
        "{d}: der Server spricht kein RFC 2217 (für einen Server, der nur Daten weiterreicht: tcp:// statt "
        "rfc2217://)",
        nullptr },
    { Failure::HungUp, "{d}: der Server hat die Verbindung beendet, bevor der Port offen war", nullptr },
    { Failure::Dropped, "{d}: Verbindung zum Server abgebrochen, warte auf seine Rückkehr", nullptr },
    { Failure::NoSocketOption, "{d}: an der Verbindung lässt sich {x} nicht einstellen", nullptr },
    { Failure::Unavailable, "{d} lässt sich nicht öffnen: das Gerät ist nicht verfügbar", nullptr },
    { Failure::AlreadyOpen, "{d} lässt sich nicht öffnen: es ist schon geöffnet", nullptr },
    { Failure::QtError, "{d} lässt sich nicht öffnen: Qt-Fehler {n}", nullptr },
    { Failure::System, "{d} lässt sich nicht öffnen: {e}", nullptr },
    { Failure::Other, "{d} lässt sich nicht öffnen: {x}", "{d} lässt sich nicht öffnen" },
};

constexpr bool everyKindHasItsRow()
{
    // KindCount stands last in the enum and so equals the number of kinds; a kind added without a
    // row makes the two differ.
    if (std::size(table) != Failure::KindCount)
        return false;
    // Equal length does not prove the order. With the rows of NotSerial and Busy swapped, row 6
    // would hold Busy while Failure::Kind(6) is NotSerial, and the build stops instead of
    // describe() printing the wrong sentence.
    for (size_t i = 0; i < std::size(table); ++i)
        if (table[i].kind != Failure::Kind(i))
            return false;
    return true;
}
static_assert(everyKindHasItsRow(), "each failure kind needs its row in the table, in the order of the kinds");

} // namespace

// Words from the table are string literals and stay valid. The fallback is overwritten by the same
// thread's next unknown number, so copy it before asking again, as describe() does by appending it
// at once.
const char *errnoText(int err)
{
    for (const auto &[e, words] : errnoTable)
        if (e == err)
            return words;
    // Each thread its own: the session log's writer words its errors too.
    thread_local char unknown[32];
    // The longest result, "Systemfehler -2147483648" for a 32-bit int, takes 25 bytes with its
    // terminator and fits.
    std::snprintf(unknown, sizeof unknown, "Systemfehler %d", err);
    return unknown;
}

// Walks the pattern once and appends to the result, so inserted text is not scanned again: a
// device or detail that itself contains "{x}" appears literally.
std::string describe(const Failure &f)
{
    const char *pattern = "{d}: unbekannter Fehler";
    // The kind is used as an array index below, so a value outside the enum's rows, KindCount
    // included, keeps the general sentence.
    if (f.kind >= 0 && f.kind < Failure::KindCount) {
        const Words &w = table[f.kind];
        // Busy with an empty detail, for example, takes the second pattern and blames "ein anderes
        // Programm"; with a detail it names the holder.
        pattern = f.detail.empty() && w.withoutDetail ? w.withoutDetail : w.text;
    }
    std::string out;
    for (const char *p = pattern; *p; ++p) {
        // The order of the tests matters: p[2] is read only once p[1] is known not to be the
        // terminator, so a pattern ending in "{" is not read past its end.
        if (p[0] == '{' && p[1] && p[2] == '}') {
            if (p[1] == 'd')
                out += f.device;
            else if (p[1] == 'x')
                out += f.detail;
            else if (p[1] == 'e')
                out += errnoText(f.err);
            else if (p[1] == 'n')
                out += std::to_string(f.value);
            // Together with the loop's own step this passes all three characters. A letter not
            // handled above therefore vanishes from the output without a trace.
            p += 2;
        } else {
            // Copying single bytes leaves umlauts whole, because in UTF-8 no byte of a multi-byte
            // character equals "{".
            out += *p;
        }
    }
    return out;
}

} // namespace kivocom
