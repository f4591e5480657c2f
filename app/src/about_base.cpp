/*
 * Implements a deferred About dialog. Setters record text values, the title colour, and the
 * picture with its scale mode and alignment, and raise one of two dirty flags. On show,
 * place_picture scales and positions the picture and fill_texts rebuilds both labels from the
 * templates captured at construction. paintEvent then draws the colour and that picture beneath
 * the child labels. Only the OK button text and the upper label's alignment change at once.
 */
#include "about_base.h"

#include <QDialogButtonBox>
#include <QPainter>
#include <QPaintEvent>
#include <QPushButton>

#include "ui_about_base.h"

namespace kdura {

AboutBase::AboutBase(QWidget* parent)
    : QDialog(parent, Qt::WindowCloseButtonHint), ui_(std::make_unique<Ui::about_form>()) {
    ui_->setupUi(this);
    // The templates keep the form's texts with their tags, so every fill starts again from the
    // tags.
    upper_template_ = ui_->upper_lab->text();
    lower_template_ = ui_->lower_lab->text();
    // Written directly without marking texts dirty, so it reaches the labels only when a setter
    // later triggers a fill.
    values_[product_name] = QStringLiteral("PRODUCT NAME");
}

AboutBase::~AboutBase() = default;

QString AboutBase::placeholder(int index) {
    // Every tag stands in the form's templates, so none is ever shown raw.
    static const char* const tags[text_count] = {
        "$(PRODUCT_NAME)", "$(PRODUCT_TEXT1)", "$(PRODUCT_TEXT2)", "$(COPYRIGHT_STATEMENT)",
        "$(NOTICE_TITLE)", "$(NOTICE_TEXT)",   "$(LINK_LABEL)",    "$(LINK_NAME)",
        "$(LINK_URL)",     "$(FOOTER)",
    };
    if (index < 0 || index >= text_count) return {};
    return QString::fromLatin1(tags[index]);
}

void AboutBase::set_text(int index, const QString& text) {
    if (index >= 0 && index < text_count) {
        values_[static_cast<std::size_t>(index)] = text;
    } else if (index == ok_button) {
        if (QPushButton* ok = ui_->button_box->button(QDialogButtonBox::Ok)) ok->setText(text);
    }
    texts_dirty_ = true;
}

void AboutBase::set_title_colour(const QColor& colour) {
    title_colour_ = colour.name();
    texts_dirty_ = true;
}

void AboutBase::set_background(const QPixmap& picture) {
    background_ = picture;
    picture_dirty_ = true;
}

void AboutBase::set_scale_mode(scale_mode mode) {
    scale_mode_ = mode;
    picture_dirty_ = true;
}

void AboutBase::set_pixmap_alignment(Qt::Alignment flags) {
    picture_alignment_ = flags;
    picture_dirty_ = true;
}

void AboutBase::set_text_alignment(Qt::Alignment flags) {
    ui_->upper_lab->setAlignment(flags);
}

void AboutBase::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    // Fills only the area being repainted, then draws the prepared picture over it at its computed
    // offset.
    painter.fillRect(event->rect(), QBrush(background_colour_, Qt::SolidPattern));
    if (!scaled_.isNull()) painter.drawPixmap(picture_offset_, scaled_);
}

void AboutBase::showEvent(QShowEvent* event) {
    if (picture_dirty_) place_picture();
    if (texts_dirty_) fill_texts();
    QDialog::showEvent(event);
}

void AboutBase::place_picture() {
    const QSize label = ui_->upper_lab->size();
    if (background_.isNull()) {
        scaled_ = QPixmap();
    } else {
        switch (scale_mode_) {
            case scale_mode::to_width:
                scaled_ = background_.scaledToWidth(width(), Qt::SmoothTransformation);
                break;
            case scale_mode::to_label_height:
                scaled_ = background_.scaledToHeight(label.height(), Qt::SmoothTransformation);
                break;
            case scale_mode::into_label:
                scaled_ = background_.scaled(label, Qt::KeepAspectRatio, Qt::SmoothTransformation);
                break;
            default:
                scaled_ = background_;
                break;
        }
    }
    int x = 0;
    // AlignRight wins over AlignHCenter, and with neither x stays 0. A 200-wide picture aligned
    // right in a 325-wide dialog starts at 125.
    if (picture_alignment_ & Qt::AlignRight)
        x = width() - scaled_.width();
    else if (picture_alignment_ & Qt::AlignHCenter)
        x = (width() - scaled_.width()) / 2;
    // Vertical placement uses the upper label's height plus the layout's top margin, not the
    // dialog's height. A picture taller than that band and aligned bottom gets a negative y.
    const int band = label.height() + ui_->main_layout->contentsMargins().top();
    int y = 0;
    if (picture_alignment_ & Qt::AlignBottom)
        y = band - scaled_.height();
    else if (picture_alignment_ & Qt::AlignVCenter)
        y = (band - scaled_.height()) / 2;
    picture_offset_ = QPoint(x, y);
    picture_dirty_ = false;
}

void AboutBase::fill_texts() {
    QString upper = upper_template_;
    QString lower = lower_template_;
    // The values are text: markup in them is shown, not obeyed.
    for (int i = 0; i < text_count; ++i) {
        const QString tag = placeholder(i);
        if (tag.isEmpty()) continue;
        // Escaped, so a value such as "<b>x</b>" appears literally.
        const QString value = values_[static_cast<std::size_t>(i)].toHtmlEscaped();
        upper.replace(tag, value, Qt::CaseSensitive);
        lower.replace(tag, value, Qt::CaseSensitive);
    }
    const QString default_colour = QString::fromLatin1(default_title_colour);
    // Replaces every literal occurrence of the default colour, in the upper text only.
    // QColor::name() gives lowercase #rrggbb, the same form as the constant.
    if (title_colour_ != default_colour) upper.replace(default_colour, title_colour_, Qt::CaseSensitive);
    ui_->upper_lab->setText(upper);
    ui_->lower_lab->setText(lower);
    texts_dirty_ = false;
}

}  // namespace kdura
