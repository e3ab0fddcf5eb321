// The text receive view: a thin widget over a LineStore (one byte per
// character in the line's 8-bit code page, an index of line starts). The
// view grows by megabytes; a text document would hold each character in two
// bytes plus a block per line. Editable, optionally wrapping at the right
// edge, readable by screen readers, with a text view's context menu, word and
// line selection by mouse, and input-method commits.
#pragma once

#include "receive/LineStore.h"
#include "receive/Lines.h"
#include "receive/RowLayout.h"

#include <QAbstractScrollArea>
#include <QElapsedTimer>
#include <QPoint>
#include <QString>
#include <array>
#include <functional>
#include <string>
#include <vector>

class QMenu;

class CompactMemo : public QAbstractScrollArea, public kivo::Lines<QString> {
    Q_OBJECT
    Q_PROPERTY(QString plainText READ toPlainText WRITE setAll)
    Q_PROPERTY(bool readOnly READ isReadOnly WRITE setReadOnly)
    Q_PROPERTY(bool lineWrap READ lineWrap WRITE setLineWrap)

public:
    explicit CompactMemo(QWidget *parent = nullptr);

    // The line operations, in the view's characters.
    int lineCount() const override { return store_.lineCount(); }
    QString line(int i) const override;
    void replaceLine(int i, const QString &text) override;
    void appendLine() override;
    void setAll(const QString &text) override;
    // As Qt's own text views name them.
    void setPlainText(const QString &text) { setAll(text); }
    QString toPlainText() const;

    // One tick's received bytes, by the text rules; current is TextLine.
    void receive(int &current, const uint8_t *p, size_t n);

    const kivo::LineStore &store() const { return store_; }
    size_t bytesHeld() const { return store_.bytesHeld(); }
    size_t memoryHeld() const { return store_.memoryHeld(); }
    // The oldest n lines go, as if scrolled out of a bounded log; never the
    // last line. The view stays where it was, unless it followed the end.
    void dropFrontLines(int n);
    // Throws std::bad_alloc when there is no room for n received bytes.
    void reserveFor(size_t n) { store_.reserveFor(n); }
    // The received bytes this view reads its lines from, for the decimal view.
    const std::shared_ptr<kivo::ReceivedBytes> &received() const { return store_.received(); }
    void catchUp() { store_.catchUp(); }
    bool isReadOnly() const { return readOnly_; }
    void setReadOnly(bool on) { readOnly_ = on; }
    bool lineWrap() const { return wrap_; }
    void setLineWrap(bool on);
    // Byte offsets into the text, lines joined by '\n'.
    size_t cursorPosition() const { return cursor_; }
    size_t anchorPosition() const { return anchor_; }
    void setCursorPosition(size_t pos, bool keepAnchor = false);
    void select(size_t from, size_t to);
    QString selectedText() const;
    // The selection as copied: line breaks as LF, received CRs with them.
    QString copiedText() const;
    QString textRange(size_t from, size_t to) const;
    // Where character pos is drawn, in viewport coordinates.
    QRect characterRect(size_t pos) const;
    size_t positionAt(const QPoint &p) const;
    void scrollToPosition(size_t pos);
    // Text edited as by the user (typing, paste, a screen reader's edit).
    void replaceRange(size_t from, size_t to, const QString &text);

    // The context menu as it opens at pos (viewport coordinates); the caller owns it.
    QMenu *createContextMenu();
    // Adds the window's own items at the end of the context menu.
    void setMenuExtension(std::function<void(QMenu *)> extend) { extendMenu_ = std::move(extend); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;
    void resizeEvent(QResizeEvent *) override;
    void showEvent(QShowEvent *) override;
    void changeEvent(QEvent *) override;
    void keyPressEvent(QKeyEvent *) override;
    void mousePressEvent(QMouseEvent *) override;
    void mouseMoveEvent(QMouseEvent *) override;
    void mouseReleaseEvent(QMouseEvent *) override;
    void mouseDoubleClickEvent(QMouseEvent *) override;
    void contextMenuEvent(QContextMenuEvent *) override;
    void focusInEvent(QFocusEvent *) override;
    void focusOutEvent(QFocusEvent *) override;
    void inputMethodEvent(QInputMethodEvent *) override;
    QVariant inputMethodQuery(Qt::InputMethodQuery) const override;

private:
    // Where the rows of line i break: offsets within the line of each row start.
    std::vector<size_t> rowBreaks(int i) const;
    int rowsOf(int i) const;
    uint32_t availFixed() const;
    int rowOf(size_t pos) const;
    struct Place {
        int line;
        int row; // of the line's rows
    };
    Place placeOfRow(int row) const;
    void layOut();
    // firstPos: where in firstLine the change begins, if it is known.
    void changed(int firstLine, size_t firstPos = SIZE_MAX);
    void updateFrom(int firstLine, size_t firstPos);
    void edit(size_t from, size_t to, const std::string &bytes);
    void ensureCursorVisible();
    void measure();
    void saveAs();
    // The edits of keys and context menu alike, each on the selection.
    void cut();
    void copy() const;
    void paste();
    void removeSelected();
    void selectAll();
    void offerSelection() const;
    size_t wordStart(size_t pos) const;
    size_t wordEnd(size_t pos) const;

    kivo::LineStore store_;
    int widest_ = 0; // longest line seen, in characters, without wrap

    bool readOnly_ = false;
    bool wrap_ = false;
    PodArray<int> rowsBefore_; // with wrap: rows above line i, for lines laid out
    int totalRows_ = 1;
    std::array<qreal, 256> widths_ {}; // advance of each code, unrounded: they add up along a row
    kivo::RowLayout rows_;
    int rowHeight_ = 1;
    int ascent_ = 0;

    size_t cursor_ = 0;
    size_t anchor_ = 0;
    QElapsedTimer lastDoubleClick_;
    QPoint doubleClickAt_;
    std::function<void(QMenu *)> extendMenu_;
    bool dragged_ = false;
};
