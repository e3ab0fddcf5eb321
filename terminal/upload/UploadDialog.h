// "Datei senden": the file and how it goes to the board. The file is read
// and checked when "Senden" is pressed; a file that may not go keeps the
// dialog open with the reason.
#pragma once

#include "upload/UploadPlan.h"
#include "upload/UploadRun.h"

#include <QDialog>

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
upload::Plan readAndPlan(const QString &path, bool raw);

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

private:
    void showFile();
    void trySend();
    upload::Plan plan_;
};

} // namespace kivo
