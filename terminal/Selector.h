// An editable drop-down that knows whether a list item is selected: typing
// into its field leaves none selected, as the open button relies on.
#pragma once

#include <QComboBox>

class Selector : public QComboBox {
    Q_OBJECT
    // The text shown when the window is created, with no item selected.
    Q_PROPERTY(QString formText READ formText WRITE setFormText)

public:
    explicit Selector(QWidget *parent = nullptr);

    int selectedIndex() const { return selected_; }
    // Selects item i and puts its text into the field.
    void selectItem(int i);
    QString formText() const { return formText_; }
    void setFormText(const QString &text);
    void showPopup() override;

signals:
    void aboutToShowPopup();

private:
    int selected_ = -1;
    QString formText_;
};
