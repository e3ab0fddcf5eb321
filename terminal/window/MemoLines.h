// The line operations of Lines.h on Qt's own text views (the two entry views).
#pragma once

#include "receive/Lines.h"

#include <QString>

class QPlainTextEdit;

namespace kivo {

class MemoLines final : public Lines<QString> {
public:
    explicit MemoLines(QPlainTextEdit *view) : view_(view) { }

    int lineCount() const override;
    QString line(int i) const override;
    void replaceLine(int i, const QString &text) override;
    void appendLine() override;
    void setAll(const QString &text) override;

private:
    QPlainTextEdit *view_;
};

} // namespace kivo
