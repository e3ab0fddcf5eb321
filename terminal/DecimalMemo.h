// The decimal receive view: a thin widget over DecimalLines, which keeps the
// received bytes and formats a line only when it is read or drawn. The
// window never shows it; it is still a read-only text control that a screen
// reader finds (hidden) and can read.
#pragma once

#include "LineStore.h"

#include <QAbstractScrollArea>
#include <QString>

class DecimalMemo : public QAbstractScrollArea {
    Q_OBJECT
    Q_PROPERTY(QString plainText READ toPlainText WRITE setPlainText)
    Q_PROPERTY(bool readOnly READ isReadOnly WRITE setReadOnly)

public:
    explicit DecimalMemo(QWidget *parent = nullptr);

    int lineCount() const { return store_.lineCount(); }
    QString line(int i) const;
    void replaceLine(int i, const QString &text);
    void appendLine();
    void setPlainText(const QString &text);
    QString toPlainText() const;

    // One tick's received bytes, by the decimal rules; current is BinLine.
    void receive(int &current, const uint8_t *p, size_t n);

    const kivo::DecimalLines &store() const { return store_; }
    size_t bytesHeld() const { return store_.bytesHeld(); }
    size_t memoryHeld() const { return store_.memoryHeld(); }
    void dropFrontLines(int n);
    void reserveFor(size_t n) { store_.reserveFor(n); }
    bool isReadOnly() const { return readOnly_; }
    void setReadOnly(bool on) { readOnly_ = on; }

protected:
    void paintEvent(QPaintEvent *) override;
    void resizeEvent(QResizeEvent *) override;
    void showEvent(QShowEvent *) override;

private:
    void changed();

    kivo::DecimalLines store_;
    bool readOnly_ = true;
};
