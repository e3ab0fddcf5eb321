// "Datei senden": the file and how it goes to the board. What the file holds
// is shown once typing has paused, read on a thread of the pool so a slow or
// large file never holds up the window; "Senden" reads and checks it again
// (it may have changed), and a file that may not go keeps the dialog open
// with the reason.
#pragma once

#include "upload/UploadPlan.h"
#include "upload/UploadRun.h"

#include <QDialog>
#include <QMessageBox>
#include <QTimer>
#include <functional>
#include <memory>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;

namespace kivo {

struct UploadChoice {
    QString path;
    int charGapMs = 0;
    int lineGapMs = 0;
    QString prompt;
    QString refusal;
    // A first upload waits on each echo and compares it: a monitor that
    // echoes then loses nothing, with no pause to guess.
    bool checkEcho = true;
    bool echoEach = true;
    bool raw = false;
    upload::Settings settings() const;
};

// Reads and plans the file; the plan's error says what is wrong, in German.
// Any thread.
upload::Plan readAndPlan(const QString &path, bool raw);
// The prompt and the error text as the bytes the line carries; empty, or why
// one of them cannot be.
QString promptRefused(const QString &prompt, const QString &refusal);
// A message of the upload's, under the upload's title, gone once closed;
// name lets a test and a screen reader's script find it. Shown by open().
QMessageBox *uploadMessage(QMessageBox::Icon icon, const QString &text, const QString &name, QWidget *parent);

class UploadDialog : public QDialog {
    Q_OBJECT
public:
    UploadDialog(const UploadChoice &start, QWidget *parent);

    UploadChoice choice() const;
    // The checked file, once accepted.
    const upload::Plan &plan() const { return plan_; }

    QLineEdit *file;
    QPushButton *browse;
    QSpinBox *charGap;
    QSpinBox *lineGap;
    QLineEdit *prompt;
    QLineEdit *refusal;
    QCheckBox *echo;
    QCheckBox *echoEach;
    QCheckBox *raw;
    QLabel *about;
    QPushButton *send = nullptr;
    QPushButton *cancel = nullptr;

    // After the last key, this long before the file is read.
    static constexpr int kTypingPauseMs = 300;
    // How often the dialog looks whether a read has ended.
    static constexpr int kCollectMs = 20;
    // Reads started, for the tests.
    int readsStarted() const { return reads_; }
    // What reads and plans a file on the pool; readAndPlan unless a test
    // needs a read that takes its time.
    using Reader = std::function<upload::Plan(const QString &path, bool raw)>;
    void setReader(Reader reader) { reader_ = std::move(reader); }

private:
    void fileChanged();
    void read(bool thenSend);
    void collect();
    void showFile(const upload::Plan &p);
    void trySend();
    void refuse(const QString &why);
    upload::Plan plan_;
    QTimer typing_;
    struct Reading;
    std::shared_ptr<Reading> reading_; // the latest read, until its result is taken
    QTimer collect_;
    QString shownKey_; // the path and form the summary is of
    int reads_ = 0;
    Reader reader_ = readAndPlan;
};

} // namespace kivo
