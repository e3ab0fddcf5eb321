// The decimal receive view: a thin widget over DecimalLines, which keeps the
// received bytes and formats a line only when it is read or drawn. The
// window never shows it; it is still a read-only text control that a screen
// reader finds (hidden) and can read.
#pragma once

#include "receive/DecimalLines.h"
#include "receive/Lines.h"

#include <QAbstractScrollArea>
#include <QString>
#include <cstdint>
#include <vector>

class DecimalMemo : public QAbstractScrollArea, public kivo::Lines<QString> {
    Q_OBJECT
    Q_PROPERTY(QString plainText READ toPlainText WRITE setAll)
    Q_PROPERTY(bool readOnly READ isReadOnly WRITE setReadOnly)

public:
    explicit DecimalMemo(QWidget *parent = nullptr);

    // The line operations, in the view's characters.
    int lineCount() const override { return store_.lineCount(); }
    QString line(int i) const override;
    void replaceLine(int i, const QString &text) override;
    void appendLine() override;
    void setAll(const QString &text) override;
    // As Qt's own text views name them.
    void setPlainText(const QString &text) { setAll(text); }
    QString toPlainText() const;
    // For a screen reader, without the whole text made: how many characters
    // toPlainText() has, and the ones from..to of it.
    size_t textSize() const;
    QString textRange(size_t from, size_t to) const;

    // One tick's received bytes, by the decimal rules; current is BinLine.
    void receive(int &current, const uint8_t *p, size_t n);

    const kivo::DecimalLines &store() const { return store_; }
    size_t memoryHeld() const { return store_.memoryHeld(); }
    void dropFrontLines(int n);
    void reserveFor(size_t n) { store_.reserveFor(n); }
    // The received bytes read from the text view's store (an empty view first).
    void shareReceived(const std::shared_ptr<kivo::ReceivedBytes> &bytes)
    {
        store_.shareReceived(bytes);
        changed();
    }
    void catchUp() { store_.catchUp(); }
    bool isReadOnly() const { return readOnly_; }
    void setReadOnly(bool on) { readOnly_ = on; }

protected:
    void paintEvent(QPaintEvent *) override;
    void resizeEvent(QResizeEvent *) override;
    void showEvent(QShowEvent *) override;

private:
    void changed();
    void indexText() const;

    kivo::DecimalLines store_;
    uint64_t revision_ = 0; // counts the changes of the text
    // Where every 64th line starts in toPlainText(), as of indexed_.
    mutable std::vector<size_t> blockStarts_;
    mutable size_t textSize_ = 0;
    mutable uint64_t indexed_ = UINT64_MAX;
    bool readOnly_ = true;
};
