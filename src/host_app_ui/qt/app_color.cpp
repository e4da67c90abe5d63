#include "host_app_ui/qt/app_color.h"

namespace norvane {

namespace {

// `base` with its alpha scaled by `opacity`.
QColor withOpacity(QColor base, double opacity) {
  base.setAlphaF(static_cast<float>(base.alphaF() * opacity));
  return base;
}

}  // namespace

AppColor& AppColor::instance() {
  static AppColor* palette = new AppColor;  // never destroyed: QML engines may outlive statics
  return *palette;
}

void AppColor::setDark(bool dark) {
  if (dark_ == dark) return;
  dark_ = dark;
  emit appearanceChanged();
}

void AppColor::setReduceTransparency(bool reduce) {
  if (reduceTransparency_ == reduce) return;
  reduceTransparency_ = reduce;
  emit reduceTransparencyChanged();
}

void AppColor::setReduceMotion(bool reduce) {
  if (reduceMotion_ == reduce) return;
  reduceMotion_ = reduce;
  emit reduceMotionChanged();
}

// Dark values are lighter and a little more saturated, so that they keep their contrast on the
// dark backgrounds.
QColor AppColor::accent() const {
  return pick(0xff2f6feb, 0xff4c8dff);
}
QColor AppColor::green() const {
  return pick(0xff2e9e44, 0xff3dbe55);
}
QColor AppColor::orange() const {
  return pick(0xffe07b00, 0xfff59a23);
}
QColor AppColor::red() const {
  return pick(0xffd93025, 0xfff2544b);
}
QColor AppColor::textPrimary() const {
  return pick(0xff1b1d21, 0xfff2f3f5);
}
QColor AppColor::textSecondary() const {
  return pick(0xff6b6f76, 0xffa3a7ae);
}
QColor AppColor::textTertiary() const {
  return withOpacity(textSecondary(), 0.55);
}
QColor AppColor::borderSubtle() const {
  return withOpacity(textPrimary(), 0.08);
}
QColor AppColor::card() const {
  return pick(0xffffffff, 0xff2a2c30);
}
QColor AppColor::windowBackground() const {
  return pick(0xffecedef, 0xff1f2023);
}
QColor AppColor::material() const {
  return pick(0xd9f4f5f7, 0xd9282a2e);
}
QColor AppColor::glassFill() const {
  return pick(0x8cffffff, 0x992c2e33);
}

}  // namespace norvane
