// Line operations on the text views: lines numbered from 0, reads capped at
// 4096 characters, a missing line reads empty and cannot be replaced.
#pragma once

#include <QPlainTextEdit>
#include <QString>
#include <QStringList>

namespace kivo {

constexpr int kReadCap = 4096;

class MemoLines {
public:
    // mapped: the view stores control codes as stand-ins (text receive view).
    explicit MemoLines(QPlainTextEdit *view, bool mapped = false) : view_(view), mapped_(mapped) {}

    int lineCount() const;
    // Code form: control codes as themselves.
    QString line(int i) const;
    // Cut at the first zero character; nothing when line i does not exist.
    void replaceLine(int i, const QString &text);
    void appendLine();
    void setAll(const QString &text);

    // Stored form, uncapped, for the batched receive rules.
    QString shownLine(int i) const;
    // Lines first.. to the end become `lines` (stored form); first may be
    // lineCount() to add lines after the last one.
    void replaceFromShown(int first, const QStringList &lines);

    QPlainTextEdit *view() const { return view_; }

private:
    QPlainTextEdit *view_;
    bool mapped_;
};

} // namespace kivo
