/*
 * Gives QML the display texts, rows and colour role names of two pages by forwarding to plain C++
 * rule classes. Text arguments go in as UTF-8 std::string, and the pipeline card methods first
 * turn the loose QML map into a typed snapshot. Dates also depend on the stored locale, whose own
 * formats are the starting point for their patterns. One registration call makes the object
 * available as a QML singleton.
 */
#include "host_app_ui/qt/page_texts.h"

#include <QQmlEngine>

#include "host_app_ui/models/linux_wording.h"
#include "host_app_ui/models/locale_date_patterns.h"
#include "host_app_ui/models/paired_devices_page_texts.h"

namespace norvane {

namespace {

std::string utf8(const QString& text) {
  return text.toStdString();
}

QString qtext(const std::string& text) {
  return QString::fromStdString(text);
}

// Covers both forms of a missing value: an invalid QVariant, which a missing key or JavaScript
// undefined gives, and a null one.
bool absent(const QVariant& value) {
  return !value.isValid() || value.isNull();
}

std::optional<std::string> optionalText(const QVariant& value) {
  if (absent(value)) return std::nullopt;
  return utf8(value.toString());
}

QVariantList rowList(const std::vector<DiagnosticsRow>& rows) {
  QVariantList out;
  for (const auto& row : rows)
    out.push_back(QVariantMap{
        {"label", qtext(row.label)}, {"value", qtext(row.value)}, {"monospaced", row.monospaced}});
  return out;
}

}  // namespace

// The locale is stored once and const, so a later change of the default locale does not reach this
// object.
PageTexts::PageTexts(QLocale locale, QObject* parent)
    : QObject(parent), locale_(std::move(locale)) {}

// Declared CONSTANT, as are the six getters below: QML gets no change signal, so these texts must
// not vary at run time.
QString PageTexts::pairedDevicesSubtitle() const {
  return PairedDevicesPageTexts::kSubtitle;
}
QString PageTexts::revokeMessage() const {
  return PairedDevicesPageTexts::kRevokeMessage;
}
QString PageTexts::clearMessage() const {
  return PairedDevicesPageTexts::kClearMessage;
}
QString PageTexts::encoderSubtitle() const {
  return DiagnosticsPageTexts::kEncoderSubtitle;
}
QString PageTexts::transportSubtitle() const {
  return DiagnosticsPageTexts::kTransportSubtitle;
}
QString PageTexts::revealExportTitle() const {
  return linux_wording::kDiagnosticsRevealExport;
}
QString PageTexts::copyExportPathTitle() const {
  return linux_wording::kDiagnosticsCopyExportPath;
}

QString PageTexts::capitalized(const QString& enumName) const {
  return qtext(DiagnosticsPageTexts::capitalized(utf8(enumName)));
}

QString PageTexts::tabTitle(const QString& tab) const {
  return qtext(DiagnosticsPageTexts::tabTitle(utf8(tab)));
}

// A missing key is not reported: value() then yields an invalid QVariant, read as an empty string
// or 0. A map holding just capturedFrames = 120 gives that count, zero for the other counters and
// no display, codec or bitrate.
DiagnosticsPipelineSnapshot PageTexts::snapshot(const QVariantMap& p) {
  DiagnosticsPipelineSnapshot s;
  s.captureState = utf8(p.value("captureState").toString());
  s.capturedFrames = p.value("capturedFrames").toLongLong();
  s.droppedFrames = p.value("droppedFrames").toLongLong();
  s.streamRestarts = p.value("streamRestarts").toLongLong();
  s.currentDisplayID = optionalText(p.value("currentDisplayID"));
  s.encoderState = utf8(p.value("encoderState").toString());
  s.encodedFrames = p.value("encodedFrames").toLongLong();
  s.keyframes = p.value("keyframes").toLongLong();
  s.encodeErrors = p.value("encodeErrors").toLongLong();
  s.configuredCodec = optionalText(p.value("configuredCodec"));
  // Checked first because toLongLong() would turn an absent bitrate into 0, which could not be
  // told from a real 0.
  if (const QVariant bitrate = p.value("configuredBitrate"); !absent(bitrate))
    s.configuredBitrate = bitrate.toLongLong();
  s.connectionState = utf8(p.value("connectionState").toString());
  s.peerConnectionState = utf8(p.value("peerConnectionState").toString());
  s.dataChannelState = utf8(p.value("dataChannelState").toString());
  s.streamingPhase = utf8(p.value("streamingPhase").toString());
  s.framesSent = p.value("framesSent").toLongLong();
  s.bytesSent = p.value("bytesSent").toLongLong();
  return s;
}

QVariantList PageTexts::captureRows(const QVariantMap& pipeline) const {
  return rowList(DiagnosticsPageTexts::captureRows(snapshot(pipeline)));
}
QVariantList PageTexts::encoderRows(const QVariantMap& pipeline) const {
  return rowList(DiagnosticsPageTexts::encoderRows(snapshot(pipeline)));
}
QVariantList PageTexts::transportRows(const QVariantMap& pipeline) const {
  return rowList(DiagnosticsPageTexts::transportRows(snapshot(pipeline)));
}

QString PageTexts::permissionsAccentRole(bool hasBlockers) const {
  return DiagnosticsPageTexts::permissionsAccentRole(hasBlockers);
}
QString PageTexts::permissionSummaryRole(const QString& authorizationState) const {
  return DiagnosticsPageTexts::permissionSummaryRole(utf8(authorizationState));
}
QString PageTexts::severityRole(const QString& severity) const {
  return DiagnosticsPageTexts::severityRole(utf8(severity));
}

QVariantList PageTexts::recentEvents(const QVariantList& items) const {
  // Keeps the front of the list. mid() stops at the end, so a count above the size returns the
  // whole list.
  const auto shown =
      DiagnosticsPageTexts::recentEventsShown(static_cast<std::size_t>(items.size()));
  return items.mid(0, static_cast<qsizetype>(shown));
}

QString PageTexts::eventTime(const QDateTime& timestamp) const {
  const QString pattern =
      qtext(LocaleDatePatterns::timeWithSeconds(utf8(locale_.timeFormat(QLocale::LongFormat))));
  // Converted to local time before time() drops the zone: 23:30 UTC reads as 01:30 where the clock
  // is two hours ahead.
  return locale_.toString(timestamp.toLocalTime().time(), pattern);
}

QString PageTexts::deviceDate(const QDateTime& date) const {
  // One conversion serves both halves, so date and time agree even when the local day differs from
  // the stored one.
  const QDateTime local = date.toLocalTime();
  const QString pattern =
      qtext(LocaleDatePatterns::abbreviatedDate(utf8(locale_.dateFormat(QLocale::LongFormat))));
  return locale_.toString(local.date(), pattern) + ", " +
         locale_.toString(local.time(), QLocale::ShortFormat);
}

QString PageTexts::revokeButtonTitle(const QString& displayName) const {
  return qtext(PairedDevicesPageTexts::revokeButtonTitle(utf8(displayName)));
}

QString PageTexts::deviceName(const QString& displayName) const {
  return qtext(PairedDevicesPageTexts::deviceName(utf8(displayName)));
}

QString PageTexts::fingerprintPrefix(const QString& fingerprint) const {
  return qtext(PairedDevicesPageTexts::fingerprintPrefix(utf8(fingerprint)));
}

void registerPageTextsQmlTypes() {
  // The static's initialiser runs on the first call only, and C++ guards it against concurrent
  // first calls. The engine creates the object when QML first uses it, and owns it.
  static const bool registered = [] {
    qmlRegisterSingletonType<PageTexts>(
        "Norvane.Views", 1, 0, "PageTexts",
        [](QQmlEngine*, QJSEngine*) -> QObject* { return new PageTexts(); });
    return true;
  }();
  (void)registered;
}

}  // namespace norvane
