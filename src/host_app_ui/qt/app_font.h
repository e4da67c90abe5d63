#pragma once

// The text styles of the design system, in pixels: one design point is one pixel at scale 1.
// QML reaches it as the singleton `AppFont` of `import Norvane.Design 1.0`.

#include <QObject>
#include <QString>

namespace norvane {

class AppFont : public QObject {
  Q_OBJECT
  Q_PROPERTY(int caption READ caption CONSTANT)
  Q_PROPERTY(int caption2 READ caption2 CONSTANT)
  Q_PROPERTY(int callout READ callout CONSTANT)
  Q_PROPERTY(int body READ body CONSTANT)
  Q_PROPERTY(QString monospaceFamily READ monospaceFamily CONSTANT)

 public:
  static constexpr int kCaption = 10;
  static constexpr int kCaption2 = 10;
  static constexpr int kCallout = 12;
  static constexpr int kBody = 13;

  static AppFont& instance();

  int caption() const { return kCaption; }
  int caption2() const { return kCaption2; }
  int callout() const { return kCallout; }
  int body() const { return kBody; }
  QString monospaceFamily() const { return QStringLiteral("DejaVu Sans Mono"); }

 private:
  AppFont() = default;
};

}  // namespace norvane
