// A read-only multi-line view that keeps its text at one byte per character:
// the decimal receive view grows by four characters per received byte.
#pragma once

#include <QAbstractScrollArea>
#include <QString>
#include <string>
#include <vector>

class CompactMemo : public QAbstractScrollArea {
    Q_OBJECT
    Q_PROPERTY(QString plainText READ toPlainText WRITE setPlainText)

public:
    explicit CompactMemo(QWidget *parent = nullptr);

    // The same line operations as the other views (8-bit text).
    int lineCount() const { return static_cast<int>(starts_.size()); }
    QString line(int i) const;
    void replaceLine(int i, const QString &text);
    void appendLine();
    void setPlainText(const QString &text);
    QString toPlainText() const;

    // Uncapped bytes of line i, for the batched receive rules.
    std::string rawLine(int i) const;
    void replaceFrom(int first, const std::vector<std::string> &lines);

    size_t bytesHeld() const { return text_.size(); }

protected:
    void paintEvent(QPaintEvent *) override;
    void resizeEvent(QResizeEvent *) override;

private:
    size_t lineEnd(int i) const;
    void setFromBytes(std::string bytes);
    void changed();

    std::string text_;            // lines separated by '\n'
    std::vector<size_t> starts_;  // offset of each line; never empty
    int widest_ = 0;              // longest line seen, for the horizontal bar
};
