/*
 * Copies a splash configuration into plain Qt members for QML to read, and turns an elapsed time
 * into a map of animation values. The constructor fills the fixed members once and leaves the
 * status ones to takeStatus(), which setStatus() runs again after changing config_. frameAt()
 * works from config_ and its arguments alone, so frames can be asked for in any order.
 */
#include "splash_view_model.h"

#include "host_app_ui/models/splash_animation.h"

namespace norvane {

namespace {

// Colour channels are divided by 255 because fromRgbF() takes 0 to 1: a red of 51 becomes 0.2. The
// opacity is passed on undivided.
QColor toQColor(const SplashColor& c) {
  return QColor::fromRgbF(static_cast<float>(c.red / 255.0), static_cast<float>(c.green / 255.0),
                          static_cast<float>(c.blue / 255.0), static_cast<float>(c.opacity));
}

QVariantList toColorList(const std::vector<SplashColor>& colors) {
  QVariantList out;
  for (const auto& c : colors) out.append(toQColor(c));
  return out;
}

}  // namespace

SplashViewModel::SplashViewModel(const OrlendoSplashConfig& config, QObject* parent)
    : QObject(parent), config_(config) {
  const auto metrics = splashLayoutMetrics(config.layout);
  hairline_ = metrics.hairline;
  auroraDiameter_ = metrics.auroraDiameter;
  columnLift_ = metrics.columnLift;
  wordmarkTop_ = metrics.wordmarkTop;
  taglineTop_ = metrics.taglineTop;
  bottomPadding_ = metrics.bottomPadding;
  iconSize_ = config.iconSize;
  wordmarkLead_ = QString::fromStdString(config.wordmarkLead);
  wordmarkAccent_ = QString::fromStdString(config.wordmarkAccent);
  accentColor_ = toQColor(config.accentColor);
  wordmarkSize_ = config.wordmarkSize;
  taglineSize_ = config.taglineSize;
  // Reads config_, which the initialiser list has already filled, not the `config` parameter.
  takeStatus();
  // Kept apart from the text because a missing version and an empty one both give an empty
  // version_.
  hasVersion_ = config.version.has_value();
  version_ = QString::fromStdString(config.version.value_or(""));
  progressWidth_ = config.progressWidth;
  backgroundStops_ = toColorList(config.backgroundStops);
  auroraInner_ = toQColor(config.auroraInner);
  auroraMid_ = toQColor(config.auroraMid);
  glowPeakAlpha_ = config.glowPeakAlpha;
  progressStops_ = toColorList(config.progressStops);
}

void SplashViewModel::takeStatus() {
  taglines_.clear();
  for (const auto& line : config_.taglines) taglines_.append(QString::fromStdString(line));
  hasStatus_ = config_.statusText.has_value();
  statusText_ = QString::fromStdString(config_.statusText.value_or(""));
  statusDotColor_ = toQColor(config_.statusPill.dot);
  statusLabelColor_ = toQColor(config_.statusPill.label);
  statusFillColor_ = toQColor(config_.statusPill.fill);
}

void SplashViewModel::setStatus(const SplashStatus& status) {
  // An unchanged status stops here, so QML bindings are not evaluated again for nothing.
  if (config_.statusText == status.text && config_.taglines == status.taglines &&
      config_.statusPill == status.pill)
    return;
  config_.statusText = status.text;
  config_.taglines = status.taglines;
  config_.statusPill = status.pill;
  // The members are refreshed before the signal, since bindings read them again as soon as it is
  // emitted.
  takeStatus();
  emit statusChanged();
}

QVariantMap SplashViewModel::frameAt(double t, bool motion) const {
  const SplashFrame f = splashFrameAt(config_, t, motion);
  // One map per tagline of the frame, in the frame's order.
  QVariantList taglines;
  for (const auto& line : f.taglines)
    taglines.append(QVariantMap{{"opacity", line.opacity}, {"offsetY", line.offsetY}});
  return {
      {"auroraOffsetX", f.auroraOffsetX},
      {"auroraOffsetY", f.auroraOffsetY},
      {"auroraScale", f.auroraScale},
      {"iconFloat", f.iconFloat},
      {"iconTilt", f.iconTilt},
      {"iconWink", f.iconWink},
      {"gleamPosition", f.gleamPosition},
      {"gleamOpacity", f.gleamOpacity},
      {"sparkleOpacity", f.sparkleOpacity},
      {"sparkleScale", f.sparkleScale},
      {"sparkleRotation", f.sparkleRotation},
      {"glowOpacity", f.glowOpacity},
      {"glowScale", f.glowScale},
      {"statusDotScale", f.statusDotScale},
      {"statusDotOpacity", f.statusDotOpacity},
      {"progressOffsetX", f.progressOffsetX},
      {"taglines", taglines},
  };
}

}  // namespace norvane
