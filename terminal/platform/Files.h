// What the session log asks of the system about its file beyond Qt: an open
// that never waits, which file a path names, signals of a closed pipe. In the
// platform files as the rest (Platform_posix.cpp, Platform_other.cpp).
#pragma once

#include <QString>
#include <cstdint>

class QFile;

namespace kivo {

enum class FileKind { Regular, Fifo, Other };

// Which file it is: two names or handles with the same identity are one file.
struct FileIdentity {
    bool known = false; // false where the system does not tell
    uint64_t device = 0;
    uint64_t inode = 0;
    bool operator==(const FileIdentity &o) const { return known == o.known && device == o.device && inode == o.inode; }
    bool operator!=(const FileIdentity &o) const { return !(*this == o); }
};

// Opens path to write, unbuffered, without waiting: a FIFO that nobody reads
// fails at once rather than waiting for a reader. A regular file is appended
// to or cut to nothing; other files are written as they are. On failure
// false, with the German reason in *why.
bool openForWriting(QFile &file, const QString &path, bool append, FileKind *kind, QString *why);

// The identity of the open file, and of what the path names now (not known
// when nothing is there).
FileIdentity identityOf(const QFile &file);
FileIdentity identityAt(const QString &path);

// A write to a pipe whose reader has gone fails with an error instead of
// ending the process: for the whole process, or for the calling thread only.
void ignoreBrokenPipes();
void brokenPipesFailOnThisThread();

} // namespace kivo
