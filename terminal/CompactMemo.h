// A multi-line view that keeps its text at one byte per character (the line's
// 8-bit code page) with an index of line starts. The receive views grow by
// megabytes; a text document would hold each character in two bytes plus a
// block per line. Optionally editable, optionally wrapping at the right edge.
#pragma once

#include "ByteBuffer.h"

#include <QAbstractScrollArea>
#include <QString>
#include <array>
#include <string>
#include <vector>

class CompactMemo : public QAbstractScrollArea {
    Q_OBJECT
    Q_PROPERTY(QString plainText READ toPlainText WRITE setPlainText)
    Q_PROPERTY(bool readOnly READ isReadOnly WRITE setReadOnly)
    Q_PROPERTY(bool lineWrap READ lineWrap WRITE setLineWrap)

public:
    explicit CompactMemo(QWidget *parent = nullptr);

    // The line operations: lines numbered from 0, a read gives at most 4096
    // characters and empty text for a missing line, a replace stops at a zero
    // character and does nothing for a missing line.
    int lineCount() const { return static_cast<int>(starts_.size()); }
    QString line(int i) const;
    void replaceLine(int i, const QString &text);
    void appendLine();
    void setPlainText(const QString &text);
    QString toPlainText() const;

    // Uncapped bytes of line i, and lines first.. replaced by `lines` (first
    // may be lineCount() to add lines after the last), for the receive rules.
    std::string rawLine(int i) const;
    void replaceFrom(int first, const std::vector<std::string> &lines);

    size_t bytesHeld() const { return text_.size(); }
    bool isReadOnly() const { return readOnly_; }
    void setReadOnly(bool on) { readOnly_ = on; }
    bool lineWrap() const { return wrap_; }
    void setLineWrap(bool on);
    // Byte offsets into the text, lines joined by '\n'.
    size_t cursorPosition() const { return cursor_; }
    void setCursorPosition(size_t pos, bool keepAnchor = false);
    QString selectedText() const;

protected:
    void paintEvent(QPaintEvent *) override;
    void resizeEvent(QResizeEvent *) override;
    void showEvent(QShowEvent *) override;
    void changeEvent(QEvent *) override;
    void keyPressEvent(QKeyEvent *) override;
    void mousePressEvent(QMouseEvent *) override;
    void mouseMoveEvent(QMouseEvent *) override;
    void focusInEvent(QFocusEvent *) override;
    void focusOutEvent(QFocusEvent *) override;

private:
    size_t lineEnd(int i) const;
    int lineOf(size_t pos) const;
    // Where the rows of line i break: offsets within the line of each row start.
    std::vector<size_t> rowBreaks(int i) const;
    int rowsOf(int i) const;
    void layOut();
    void changed();
    void edit(size_t from, size_t to, const std::string &bytes);
    void reindexFrom(int line);
    size_t positionAt(const QPoint &p) const;
    void ensureCursorVisible();
    void measure();

    ByteBuffer text_; // lines separated by '\n'
    std::vector<size_t> starts_; // offset of each line; never empty
    int widest_ = 0; // longest line seen, in characters, without wrap

    bool readOnly_ = false;
    bool wrap_ = false;
    std::vector<int> rowsBefore_; // with wrap: rows above line i, for lines laid out
    int totalRows_ = 1;
    std::array<qreal, 256> widths_ {}; // advance of each code, unrounded: they add up along a row
    int rowHeight_ = 1;
    int ascent_ = 0;

    size_t cursor_ = 0;
    size_t anchor_ = 0;
};
