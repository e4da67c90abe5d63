import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Norvane.Design 1.0
import Norvane.Views 1.0

// The main window's content: the toolbar, the full dashboard under the connection frame, the
// settings and widget-help popovers, the setup-guide sheet and the two approval alerts. It keeps
// only view state and the window's stored flags; every action is a call on `environment`, whose
// effects come back as its property changes (the GUI never waits on the core).
Rectangle {
    id: root

    property var environment
    // The pages come from other folders and are loaded by address, so that the window is built
    // (and tested, with stand-ins) on its own.
    property url dashboardSource: "qrc:/norvane/qml/dashboard/HostMinimalDashboard.qml"
    property url connectionFrameSource: "qrc:/norvane/qml/status/HostConnectionFrame.qml"
    property url settingsSource: "qrc:/norvane/qml/pages/HostSettingsView.qml"
    property url widgetHelpSource: "qrc:/norvane/qml/pages/HostWidgetHelpView.qml"
    property url onboardingSource: "qrc:/norvane/qml/pages/HostOnboardingView.qml"
    // The window (QuickHostWindow), the application's context property `hostWindow`; null when
    // the view is shown without it.
    property var mainWindow: typeof hostWindow !== "undefined" ? hostWindow : null

    readonly property string onboardingCompletedKey: "host.onboarding.completed"
    readonly property string compactKey: "host.dashboard.compact"
    readonly property string darkAppearanceKey: "host.appearance.dark"

    // Stored flags, read again whenever the environment reports a stored change.
    property int settingsRevision: 0
    readonly property bool onboardingCompleted: storedFlag(onboardingCompletedKey)
    readonly property bool isCompact: storedFlag(compactKey)
    readonly property bool prefersDarkAppearance: storedFlag(darkAppearanceKey)

    property bool showOnboarding: false
    property bool showSettings: false
    property bool showWidgetHelp: false
    // Handed with the full-mode request; full mode does not use it.
    readonly property size compactSize: Qt.size(300, 240)

    readonly property var permissions: environment ? environment.permissionsViewModel : null
    readonly property var trustPrompt: environment ? environment.pendingTrustPrompt : null
    readonly property var filePrompt: environment ? environment.pendingFilePrompt : null
    readonly property var appearanceButton: ShellTexts.appearanceButton(prefersDarkAppearance)

    // A popover, sheet or alert stands open: the toolbar's help would be drawn over it.
    readonly property bool pageOpen: settingsPopover.visible || widgetPopover.visible
                                     || onboardingSheet.visible || trustAlert.visible
                                     || fileAlert.visible || dashboardSheetShown

    // The dashboard's permission explainer is a modal sheet too: the guide waits until it is
    // answered, so that one sheet is shown at a time.
    readonly property bool dashboardSheetShown: dashboard.item !== null
                                                && dashboard.item.showPermissionExplainer === true

    // The height a popover hanging under `button` may take without leaving the window.
    function roomBelow(button) {
        return root.height - button.mapToItem(root, 0, button.height).y - 10 - 8
    }

    function storedFlag(key) {
        settingsRevision  // a dependency: re-read on every reported change
        return environment ? environment.boolSetting(key, false) === true : false
    }

    Connections {
        target: root.environment
        ignoreUnknownSignals: true
        function onSettingChanged(key) { root.settingsRevision += 1 }
    }

    // The content's colours follow the stored choice, never the desktop's setting.
    Binding {
        target: AppColor
        property: "dark"
        value: root.prefersDarkAppearance
    }

    color: AppColor.windowBackground

    Component.onCompleted: {
        // On appearance: the main window always shows the full dashboard.
        environment.setBoolSetting(compactKey, false)
        dashboard.setSource(dashboardSource, { environment: environment, isCompact: false })
        frame.source = connectionFrameSource
        // The start-up task. The calls only queue work on the core (the application runs the
        // same start-up steps for startHost: advertiser, then session), so the guide opens at
        // once rather than after them.
        permissions.refresh(false)
        environment.startHost()
        if (!onboardingCompleted)
            showOnboarding = true
    }

    Rectangle {
        id: toolbar
        objectName: "toolbar"
        visible: !root.mainWindow || root.mainWindow.toolbarVisible
        anchors.left: parent.left
        anchors.right: parent.right
        height: visible ? 44 : 0
        color: "transparent"

        RowLayout {
            anchors.right: parent.right
            anchors.rightMargin: 10
            anchors.verticalCenter: parent.verticalCenter
            spacing: 4

            ShellToolbarButton {
                objectName: "appearanceButton"
                helpAllowed: !root.pageOpen
                title: root.appearanceButton.title
                symbol: root.appearanceButton.symbol
                helpText: root.appearanceButton.help
                onClicked: root.environment.setBoolSetting(root.darkAppearanceKey,
                                                           !root.prefersDarkAppearance)
            }
            ShellToolbarButton {
                id: settingsButton
                objectName: "settingsButton"
                title: qsTr("Settings")
                symbol: "gearshape"
                onClicked: root.showSettings = !root.showSettings
            }
            ShellToolbarButton {
                id: widgetButton
                objectName: "widgetButton"
                title: qsTr("Widget")
                symbol: "square.grid.2x2"
                helpText: qsTr("Control this host from a desktop widget")
                helpAllowed: !root.pageOpen
                onClicked: root.showWidgetHelp = !root.showWidgetHelp
            }
            ShellToolbarButton {
                objectName: "guideButton"
                title: qsTr("Guide")
                symbol: "questionmark.circle"
                onClicked: root.showOnboarding = true
            }
        }

        Rectangle {
            anchors.bottom: parent.bottom
            width: parent.width
            height: 1
            color: AppColor.borderSubtle
        }
    }

    Item {
        id: content
        anchors.top: toolbar.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom

        Loader {
            id: dashboard
            objectName: "dashboard"
            anchors.fill: parent
        }

        // The dashboard is always the full one: a write to its compact flag is undone.
        Connections {
            target: dashboard.item
            ignoreUnknownSignals: true
            function onIsCompactChanged() {
                if (dashboard.item.isCompact)
                    dashboard.item.isCompact = false
            }
        }

        Loader {
            id: frame
            objectName: "connectionFrame"
            anchors.fill: parent
            anchors.margins: 4
            // A border only: clicks go through to the dashboard beneath.
            enabled: false
        }

        Binding {
            target: frame.item
            when: frame.status === Loader.Ready
            property: "phase"
            value: root.environment ? root.environment.phase : "idle"
        }
        Binding {
            target: frame.item
            when: frame.status === Loader.Ready
            property: "hasPermissionBlockers"
            value: root.permissions !== null && root.permissions.blockers.length > 0
        }
        Binding {
            target: frame.item
            when: frame.status === Loader.Ready
            property: "advertiserStatus"
            value: root.environment ? root.environment.advertiserStatus : ""
        }
    }

    PagePopup {
        id: settingsPopover
        objectName: "settingsPopover"
        parent: settingsButton
        // Centred under the button; the margins keep it inside the window.
        x: (parent.width - width) / 2
        y: parent.height + 10
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
                     | Popup.CloseOnPressOutsideParent
        source: root.settingsSource
        pageProperties: ({ environment: root.environment })
        pageWidth: 340
        maxHeight: root.roomBelow(settingsButton)
        shown: root.showSettings
        onDismissed: root.showSettings = false
    }

    Connections {
        target: settingsPopover.page
        ignoreUnknownSignals: true
        // The popover closes before the guide opens.
        function onShowOnboarding() {
            root.showSettings = false
            root.showOnboarding = true
        }
    }

    PagePopup {
        id: widgetPopover
        objectName: "widgetPopover"
        parent: widgetButton
        // Centred under the button; the margins keep it inside the window.
        x: (parent.width - width) / 2
        y: parent.height + 10
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
                     | Popup.CloseOnPressOutsideParent
        source: root.widgetHelpSource
        pageWidth: 320
        maxHeight: root.roomBelow(widgetButton)
        shown: root.showWidgetHelp
        onDismissed: root.showWidgetHelp = false
    }

    PagePopup {
        id: onboardingSheet
        objectName: "onboardingSheet"
        anchors.centerIn: parent
        margins: 20
        modal: true
        dim: true
        closePolicy: Popup.CloseOnEscape
        source: root.onboardingSource
        surfaceColor: AppColor.windowBackground
        pageProperties: ({ environment: root.environment })
        maxWidth: root.width - 2 * margins
        maxHeight: root.height - 2 * margins
        shown: root.showOnboarding && !root.dashboardSheetShown
        // Closing it without the guide's own dismiss leaves the stored flag as it was.
        onDismissed: root.showOnboarding = false
    }

    Connections {
        target: onboardingSheet.page
        ignoreUnknownSignals: true
        function onDismiss() {
            root.environment.setBoolSetting(root.onboardingCompletedKey, true)
            root.showOnboarding = false
        }
    }

    ApprovalAlert {
        id: trustAlert
        objectName: "trustAlert"
        prompt: root.trustPrompt
        title: ShellTexts.trustAlertTitle(prompt ? prompt.displayName : null)
        message: prompt ? ShellTexts.trustAlertMessage(prompt.displayName) : ""
        fieldLabel: qsTr("Fingerprint")
        fieldValue: prompt ? prompt.fingerprint : ""
        // Scripts approving by URL need it; only this computer's screen shows it.
        secondFieldLabel: qsTr("One-time code")
        secondFieldValue: prompt && prompt.code ? prompt.code : ""
        withdrawnNotice: qsTr("The previous request was withdrawn.")
        // The modal alert hides the banner and its countdown: it shows the time left itself.
        deadline: root.environment ? root.environment.pendingTrustPromptDeadline : null
        confirmTitle: qsTr("Approve")
        onAnswered: (approved, promptId) => root.environment.resolveTrustPrompt(approved, promptId)
    }

    ApprovalAlert {
        id: fileAlert
        objectName: "fileAlert"
        prompt: root.filePrompt
        title: ShellTexts.fileAlertTitle(prompt ? prompt.fileName : null)
        message: prompt ? ShellTexts.fileAlertMessage(prompt.destinationDescription) : ""
        confirmTitle: qsTr("Save")
        onAnswered: (approved, promptId) => root.environment.resolveFilePrompt(approved, promptId)
    }
}
