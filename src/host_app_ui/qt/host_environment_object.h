#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <QVariantMap>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <asio/any_io_executor.hpp>

#include "host_app/shell/host_action_queue.h"
#include "host_app_ui/qt/observable_bridge.h"

namespace norvane {

class HostAppEnvironment;
class PermissionsViewModelQt;

// The test seams of the environment object; empty members take the application's own behaviour.
struct HostEnvironmentObjectOptions {
  // Start, stop and restart, called on the core. None: the environment's action queue.
  std::function<void(HostAction)> perform;
  // Where event-log exports go. None: $XDG_RUNTIME_DIR/norvane-host/exports, else a private
  // folder made in the temporary directory on the first export.
  std::optional<std::filesystem::path> exportDirectory;
  // Opens a folder for the user. None: QDesktopServices::openUrl.
  std::function<bool(const QUrl&)> openUrl;
  // Asks the user for a folder (GUI thread, may block in a modal dialog); none when cancelled.
  // None: a modal folder chooser.
  std::function<std::optional<QString>()> chooseFolder;
  // Puts the main window away. None: nothing (no window).
  std::function<void()> hideWindow;
};

// The views' one window onto the core: every value the main window's pages read, as properties
// that follow the core's published state, and every operation they call, handed to the core
// without waiting. Its names are exactly those of the views' fake environment
// (tests/host_app_ui/quick/fakes/FakeEnvironment.qml). Lives on the GUI thread; the environment
// stays on the core. Values are read on the core (where they change) and posted here; a NOTIFY
// signal fires only when the value shown really changes.
class HostEnvironmentObject : public QObject {
  Q_OBJECT
  // --- session and dashboard ---
  Q_PROPERTY(QString phase READ phase NOTIFY phaseChanged)
  Q_PROPERTY(
      QVariant connectedClientName READ connectedClientName NOTIFY connectedClientNameChanged)
  Q_PROPERTY(QVariant errorMessage READ errorMessage NOTIFY errorMessageChanged)
  Q_PROPERTY(QString advertiserStatus READ advertiserStatus NOTIFY advertiserStatusChanged)
  // The advertiser's last error, a string or null.
  Q_PROPERTY(QVariant advertiserErrorMessage READ advertiserErrorMessage NOTIFY
                 advertiserErrorMessageChanged)
  // While the advertisement has failed: why, in words that say what to fix ("avahi-daemon is not
  // running"); empty otherwise, or when the failure came without one.
  Q_PROPERTY(QString advertiserFailureReason READ advertiserFailureReason NOTIFY
                 advertiserFailureReasonChanged)
  Q_PROPERTY(QString hostName READ hostName CONSTANT)
  Q_PROPERTY(QString appVersion READ appVersion CONSTANT)
  // The host has no build number apart from its version: always null.
  Q_PROPERTY(QVariant appBuild READ appBuild CONSTANT)
  Q_PROPERTY(QString lanAddress READ lanAddress NOTIFY lanAddressChanged)
  // --- performance ---
  Q_PROPERTY(QString thermalState READ thermalState NOTIFY thermalStateChanged)
  Q_PROPERTY(int targetFrameRate READ targetFrameRate NOTIFY targetFrameRateChanged)
  Q_PROPERTY(int maxBitrateKbps READ maxBitrateKbps NOTIFY maxBitrateKbpsChanged)
  // --- settings ---
  Q_PROPERTY(QString sessionMode READ sessionMode NOTIFY sessionModeChanged)
  Q_PROPERTY(bool isSandboxedDistribution READ isSandboxedDistribution CONSTANT)
  Q_PROPERTY(bool startAtLoginEnabled READ startAtLoginEnabled NOTIFY startAtLoginEnabledChanged)
  Q_PROPERTY(bool manualLowPowerModeEnabled READ manualLowPowerModeEnabled NOTIFY
                 manualLowPowerModeEnabledChanged)
  Q_PROPERTY(bool keepAwakeEnabled READ keepAwakeEnabled NOTIFY keepAwakeEnabledChanged)
  Q_PROPERTY(bool terminalModeEnabled READ terminalModeEnabled NOTIFY terminalModeEnabledChanged)
  Q_PROPERTY(bool fileTransferEnabled READ fileTransferEnabled NOTIFY fileTransferEnabledChanged)
  Q_PROPERTY(bool fileTransferRequireConfirmation READ fileTransferRequireConfirmation NOTIFY
                 fileTransferRequireConfirmationChanged)
  Q_PROPERTY(int fileTransferMaxFileSizeMB READ fileTransferMaxFileSizeMB NOTIFY
                 fileTransferMaxFileSizeMBChanged)
  Q_PROPERTY(QString saveLocationDisplayName READ saveLocationDisplayName NOTIFY
                 saveLocationDisplayNameChanged)
  // --- prompts ---
  Q_PROPERTY(QVariant pendingTrustPrompt READ pendingTrustPrompt NOTIFY pendingTrustPromptChanged)
  Q_PROPERTY(QVariant pendingTrustPromptDeadline READ pendingTrustPromptDeadline NOTIFY
                 pendingTrustPromptDeadlineChanged)
  Q_PROPERTY(QVariant pendingFilePrompt READ pendingFilePrompt NOTIFY pendingFilePromptChanged)
  // --- diagnostics snapshot ---
  Q_PROPERTY(QVariantMap pipeline READ pipeline NOTIFY pipelineChanged)
  // --- view models ---
  Q_PROPERTY(QObject* permissionsViewModel READ permissionsViewModel CONSTANT)
  Q_PROPERTY(QObject* pairedDevicesViewModel READ pairedDevicesViewModel NOTIFY
                 pairedDevicesViewModelChanged)
  Q_PROPERTY(
      QObject* diagnosticsViewModel READ diagnosticsViewModel NOTIFY diagnosticsViewModelChanged)
  // --- stored preferences of the window ---
  Q_PROPERTY(QVariantMap settings READ settings NOTIFY settingsChanged)

 public:
  // The window's stored Bools, as the `settings` map shows them.
  static constexpr const char* kWindowPreferenceKeys[] = {
      "host.onboarding.completed", "host.dashboard.compact",
      "host.appearance.dark",      "host.onboarding.agreement.accepted",
      "host.remoteUnlock.enabled", "host.didShowPermissionExplainer"};
  static constexpr const char* kExportFilePrefix = "host-event-log";
  static constexpr std::int64_t kExportedEntries = 500;
  static constexpr const char* kChooseFolderTitle = "Choose Folder";
  static constexpr const char* kChooseFolderMessage =
      "Choose where incoming files from Norvane should be saved.";

  explicit HostEnvironmentObject(std::shared_ptr<HostAppEnvironment> environment,
                                 HostEnvironmentObjectOptions options = {},
                                 QObject* parent = nullptr);
  ~HostEnvironmentObject() override;

  QString phase() const { return phase_; }
  QVariant connectedClientName() const { return connectedClientName_; }
  QVariant errorMessage() const { return errorMessage_; }
  QString advertiserStatus() const { return advertiserStatus_; }
  QVariant advertiserErrorMessage() const { return advertiserErrorMessage_; }
  QString advertiserFailureReason() const { return advertiserFailureReason_; }
  QString hostName() const { return hostName_; }
  QString appVersion() const { return appVersion_; }
  QVariant appBuild() const { return {}; }
  QString lanAddress() const { return lanAddress_; }
  QString thermalState() const { return thermalState_; }
  int targetFrameRate() const { return targetFrameRate_; }
  int maxBitrateKbps() const { return maxBitrateKbps_; }
  QString sessionMode() const { return sessionMode_; }
  bool isSandboxedDistribution() const { return isSandboxedDistribution_; }
  bool startAtLoginEnabled() const { return startAtLoginEnabled_; }
  bool manualLowPowerModeEnabled() const { return manualLowPowerModeEnabled_; }
  bool keepAwakeEnabled() const { return keepAwakeEnabled_; }
  bool terminalModeEnabled() const { return terminalModeEnabled_; }
  bool fileTransferEnabled() const { return fileTransferEnabled_; }
  bool fileTransferRequireConfirmation() const { return fileTransferRequireConfirmation_; }
  int fileTransferMaxFileSizeMB() const { return fileTransferMaxFileSizeMB_; }
  QString saveLocationDisplayName() const { return saveLocationDisplayName_; }
  QVariant pendingTrustPrompt() const { return pendingTrustPrompt_; }
  QVariant pendingTrustPromptDeadline() const { return pendingTrustPromptDeadline_; }
  QVariant pendingFilePrompt() const { return pendingFilePrompt_; }
  QVariantMap pipeline() const { return pipeline_; }
  QObject* permissionsViewModel() const;
  QObject* pairedDevicesViewModel() const { return pairedDevicesViewModel_; }
  QObject* diagnosticsViewModel() const { return diagnosticsViewModel_; }
  QVariantMap settings() const { return settings_; }

  // The local IPv4 address read now (the interface list changes with the network); "" for none.
  // Also updates `lanAddress`.
  Q_INVOKABLE QString localIPv4Address();

  Q_INVOKABLE void startHost();
  Q_INVOKABLE void stopHost();
  Q_INVOKABLE void restartHost();
  // Orders the main window out (the compact card's hide button).
  Q_INVOKABLE void hideWindow();

  // Runs the Tailscale lookup on the background worker (it blocks while the tool runs), then emits
  // tailscaleLookedUp and hands the name and address to the advertisement.
  Q_INVOKABLE void lookupTailscale();

  // Answers the pending trust prompt only when `promptId` is still its id (checked on the core,
  // where the prompt lives), so an answer given to an earlier prompt never answers a newer one.
  Q_INVOKABLE void resolveTrustPrompt(bool approved, const QString& promptId);
  // The same for the file prompt; without a `promptId` it answers whatever waits.
  Q_INVOKABLE void resolveFilePrompt(bool approved, const QString& promptId = QString());

  // "fullControl" or "viewOnly"; another text does nothing.
  Q_INVOKABLE void setSessionMode(const QString& mode);
  Q_INVOKABLE void setStartAtLogin(bool enabled);
  Q_INVOKABLE void setManualLowPowerModeEnabled(bool enabled);
  Q_INVOKABLE void setKeepAwakeEnabled(bool enabled);
  Q_INVOKABLE void setTerminalModeEnabled(bool enabled);
  Q_INVOKABLE void refreshStartAtLoginState();
  Q_INVOKABLE void refreshThermalState();
  Q_INVOKABLE void refreshSystemLowPowerMode();
  Q_INVOKABLE void setFileTransferEnabled(bool enabled);
  Q_INVOKABLE void setFileTransferRequireConfirmation(bool enabled);
  Q_INVOKABLE void setFileTransferMaxFileSizeMB(int megabytes);
  // A modal folder chooser; the chosen folder goes to the file-transfer settings on the core.
  Q_INVOKABLE void chooseSaveLocation();

  // Reads the pipeline's states and counters on the core and publishes them as `pipeline`.
  Q_INVOKABLE void refreshPipeline();
  // On the background worker: the newest entries into a JSON file in the private export folder,
  // then eventLogExported(path, or "" when the export failed).
  Q_INVOKABLE void exportEventLog();
  // Opens the folder holding `path`; only files directly inside the export folder. Returns
  // whether it was opened.
  Q_INVOKABLE bool revealFile(const QString& path);

  // New view models over the environment's stores, owned by the caller (JavaScript in QML).
  Q_INVOKABLE QObject* createPairedDevicesViewModel();
  Q_INVOKABLE QObject* createDiagnosticsViewModel();

  // The window's stored Bools in the host's settings document (safe from any thread).
  Q_INVOKABLE bool boolSetting(const QString& key, bool defaultValue) const;
  Q_INVOKABLE void setBoolSetting(const QString& key, bool value);

  // The export folder, once known.
  std::optional<std::filesystem::path> exportDirectory() const { return exportDirectory_; }

 signals:
  void phaseChanged();
  void connectedClientNameChanged();
  void errorMessageChanged();
  void advertiserStatusChanged();
  void advertiserErrorMessageChanged();
  void advertiserFailureReasonChanged();
  void lanAddressChanged();
  void thermalStateChanged();
  void targetFrameRateChanged();
  void maxBitrateKbpsChanged();
  void sessionModeChanged();
  void startAtLoginEnabledChanged();
  void manualLowPowerModeEnabledChanged();
  void keepAwakeEnabledChanged();
  void terminalModeEnabledChanged();
  void fileTransferEnabledChanged();
  void fileTransferRequireConfirmationChanged();
  void fileTransferMaxFileSizeMBChanged();
  void saveLocationDisplayNameChanged();
  void pendingTrustPromptChanged();
  void pendingTrustPromptDeadlineChanged();
  void pendingFilePromptChanged();
  void pipelineChanged();
  void pairedDevicesViewModelChanged();
  void diagnosticsViewModelChanged();
  void settingsChanged();

  void settingChanged(const QString& key);
  // null, or { ipAddress, dnsName (string or null) }.
  void tailscaleLookedUp(const QVariant& info);
  void eventLogExported(const QString& path);

 private:
  // Follows one published value: `mapOnCore(value)` runs on the core, the result lands in
  // `field` here, and `changed` fires when it differs from what was shown.
  template <class Subscribe, class MapOnCore, class T>
  void bind(Subscribe subscribe, MapOnCore mapOnCore, T HostEnvironmentObject::*field,
            void (HostEnvironmentObject::*changed)());
  void follow();
  void followSettings();
  void followPrompts();
  void followPipeline();
  void perform(HostAction action);
  // Runs `f` on the GUI thread later, unless the object is gone by then. Any thread.
  static void postToGui(QPointer<HostEnvironmentObject> target,
                        std::function<void(HostEnvironmentObject&)> f);

  const std::shared_ptr<HostAppEnvironment> environment_;
  const asio::any_io_executor core_;
  HostEnvironmentObjectOptions options_;
  std::optional<std::filesystem::path> exportDirectory_;
  std::unique_ptr<PermissionsViewModelQt> permissions_;
  QPointer<QObject> pairedDevicesViewModel_;
  QPointer<QObject> diagnosticsViewModel_;

  QString phase_ = QStringLiteral("idle");
  QVariant connectedClientName_;
  QVariant errorMessage_;
  QVariant advertiserErrorMessage_;
  QString advertiserStatus_ = QStringLiteral("stopped");
  QString advertiserFailureReason_;
  QString hostName_;
  QString appVersion_;
  QString lanAddress_;
  QString thermalState_ = QStringLiteral("nominal");
  int targetFrameRate_ = 0;
  int maxBitrateKbps_ = 0;
  QString sessionMode_ = QStringLiteral("fullControl");
  bool isSandboxedDistribution_ = false;
  bool startAtLoginEnabled_ = false;
  bool manualLowPowerModeEnabled_ = false;
  bool keepAwakeEnabled_ = false;
  bool terminalModeEnabled_ = false;
  bool fileTransferEnabled_ = false;
  bool fileTransferRequireConfirmation_ = false;
  int fileTransferMaxFileSizeMB_ = 0;
  QString saveLocationDisplayName_;
  QVariant pendingTrustPrompt_;
  QVariant pendingTrustPromptDeadline_;
  QVariant pendingFilePrompt_;
  QVariantMap pipeline_;
  QVariantMap settings_;
  std::vector<ObservableBridge> bridges_;
};

}  // namespace norvane
