#pragma once

// The splash's configuration as QML reads it, and its frames. Constant once built but for the
// status pill and the taglines, which follow the host (setStatus): the view asks frameAt() for
// each elapsed time, so the picture depends on nothing else. GUI thread.

#include <QColor>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include "host_app_ui/models/splash_config.h"

namespace norvane {

class SplashViewModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool hairline MEMBER hairline_ CONSTANT)
  Q_PROPERTY(double auroraDiameter MEMBER auroraDiameter_ CONSTANT)
  Q_PROPERTY(double columnLift MEMBER columnLift_ CONSTANT)
  Q_PROPERTY(double wordmarkTop MEMBER wordmarkTop_ CONSTANT)
  Q_PROPERTY(double taglineTop MEMBER taglineTop_ CONSTANT)
  Q_PROPERTY(double bottomPadding MEMBER bottomPadding_ CONSTANT)
  Q_PROPERTY(double iconSize MEMBER iconSize_ CONSTANT)
  Q_PROPERTY(QString wordmarkLead MEMBER wordmarkLead_ CONSTANT)
  Q_PROPERTY(QString wordmarkAccent MEMBER wordmarkAccent_ CONSTANT)
  Q_PROPERTY(QColor accentColor MEMBER accentColor_ CONSTANT)
  Q_PROPERTY(double wordmarkSize MEMBER wordmarkSize_ CONSTANT)
  Q_PROPERTY(double taglineSize MEMBER taglineSize_ CONSTANT)
  Q_PROPERTY(QStringList taglines MEMBER taglines_ NOTIFY statusChanged)
  Q_PROPERTY(bool hasStatus MEMBER hasStatus_ NOTIFY statusChanged)
  Q_PROPERTY(QString statusText MEMBER statusText_ NOTIFY statusChanged)
  Q_PROPERTY(QColor statusDotColor MEMBER statusDotColor_ NOTIFY statusChanged)
  Q_PROPERTY(QColor statusLabelColor MEMBER statusLabelColor_ NOTIFY statusChanged)
  Q_PROPERTY(QColor statusFillColor MEMBER statusFillColor_ NOTIFY statusChanged)
  Q_PROPERTY(bool hasVersion MEMBER hasVersion_ CONSTANT)
  Q_PROPERTY(QString version MEMBER version_ CONSTANT)
  Q_PROPERTY(double progressWidth MEMBER progressWidth_ CONSTANT)
  Q_PROPERTY(QVariantList backgroundStops MEMBER backgroundStops_ CONSTANT)
  Q_PROPERTY(QColor auroraInner MEMBER auroraInner_ CONSTANT)
  Q_PROPERTY(QColor auroraMid MEMBER auroraMid_ CONSTANT)
  Q_PROPERTY(double glowPeakAlpha MEMBER glowPeakAlpha_ CONSTANT)
  Q_PROPERTY(QVariantList progressStops MEMBER progressStops_ CONSTANT)

 public:
  explicit SplashViewModel(const OrlendoSplashConfig& config, QObject* parent = nullptr);

  // The moving values at `t` seconds (keys named as SplashFrame's fields; "taglines" is a list
  // of {opacity, offsetY}). `motion` false gives the still picture.
  Q_INVOKABLE QVariantMap frameAt(double t, bool motion) const;

  // Shows `status` in the pill (which appears if it was absent) and as the taglines.
  void setStatus(const SplashStatus& status);

 signals:
  void statusChanged();

 private:
  void takeStatus();

  OrlendoSplashConfig config_;
  bool hairline_;
  double auroraDiameter_;
  double columnLift_;
  double wordmarkTop_;
  double taglineTop_;
  double bottomPadding_;
  double iconSize_;
  QString wordmarkLead_;
  QString wordmarkAccent_;
  QColor accentColor_;
  double wordmarkSize_;
  double taglineSize_;
  QStringList taglines_;
  bool hasStatus_;
  QString statusText_;
  QColor statusDotColor_;
  QColor statusLabelColor_;
  QColor statusFillColor_;
  bool hasVersion_;
  QString version_;
  double progressWidth_;
  QVariantList backgroundStops_;
  QColor auroraInner_;
  QColor auroraMid_;
  double glowPeakAlpha_;
  QVariantList progressStops_;
};

}  // namespace norvane
