// Line operations on Qt's own text views (the two entry views): lines numbered from 0, reads capped at
// 4096 characters, a missing line reads empty and cannot be replaced.
#pragma once

#include "LineStore.h"

#include <QPlainTextEdit>
#include <QString>

namespace kivo {

class MemoLines {
public:
    explicit MemoLines(QPlainTextEdit *view) : view_(view) { }

    int lineCount() const;
    QString line(int i) const;
    // Cut at the first zero character; nothing when line i does not exist.
    void replaceLine(int i, const QString &text);
    void appendLine();
    void setAll(const QString &text);

    QPlainTextEdit *view() const { return view_; }

private:
    QPlainTextEdit *view_;
};

} // namespace kivo
