#pragma once
// A general About dialog: a background colour, a picture painted behind two
// rich-text labels, and label templates whose tags ("$(PRODUCT_NAME)", ...)
// are replaced by text values. Changes are applied at the next show.
#include <array>
#include <memory>

#include <QColor>
#include <QDialog>
#include <QPixmap>
#include <QPoint>

namespace Ui {
class about_form;
}

namespace kdura {

class AboutBase : public QDialog {
    Q_OBJECT

public:
    // The values the templates take, by index.
    enum text_index : int {
        product_name = 0,
        product_text1 = 1,
        product_text2 = 2,
        copyright_statement = 3,
        notice_title = 4,
        notice_text = 5,
        link_label = 6,
        link_name = 7,
        link_url = 8,
        footer = 9,
        text_count = 10,
        ok_button = 10,  // set_text only: the OK button's text
    };
    enum class scale_mode : int { none = 0, to_width = 1, to_label_height = 2, into_label = 3 };

    // The colour of the product name in the template.
    static constexpr char default_title_colour[] = "#d64203";

    explicit AboutBase(QWidget* parent = nullptr);
    ~AboutBase() override;

    // The tag of a value; empty for any other index.
    static QString placeholder(int index);

    // 0-9: a value (plain text); 10: the OK button's text.
    void set_text(int index, const QString& text);
    void set_title_colour(const QColor& colour);
    void set_background(const QPixmap& picture);
    void set_scale_mode(scale_mode mode);
    void set_pixmap_alignment(Qt::Alignment flags);
    // The upper label's alignment, at once.
    void set_text_alignment(Qt::Alignment flags);

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

    std::unique_ptr<Ui::about_form> ui_;

private:
    void place_picture();
    void fill_texts();

    bool picture_dirty_ = false;
    bool texts_dirty_ = false;
    QColor background_colour_ = Qt::white;
    QString title_colour_ = QString::fromLatin1(default_title_colour);
    Qt::Alignment picture_alignment_ = Qt::AlignLeft | Qt::AlignTop;
    scale_mode scale_mode_ = scale_mode::none;
    QPoint picture_offset_;
    QPixmap background_;
    QPixmap scaled_;
    QString upper_template_;
    QString lower_template_;
    std::array<QString, text_count> values_;
};

}  // namespace kdura
