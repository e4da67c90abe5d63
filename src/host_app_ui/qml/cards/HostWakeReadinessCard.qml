import QtQuick
import QtQuick.Layouts
import Norvane.Design 1.0
import "../design"

// Whether a paired client can wake this computer, what is missing, and the way to fix it. `model`
// is a WakeReadinessViewModel; the card refreshes it each time it is shown. There is no settings
// pane for Wake-on-LAN on this desktop, so the card offers no button to open one: enabling runs
// ethtool through the administrator prompt, and the guidance names the command.
HostSurfaceCard {
    id: root

    property QtObject model

    title: model ? model.title : ""
    subtitle: model ? model.subtitle : ""
    systemImage: "powersleep"
    accent: model ? AppColor[model.accentRole] : AppColor.primaryAccent
    waveIndex: 0
    waveStep: 0.06

    onVisibleChanged: if (visible && model) model.refresh()
    Component.onCompleted: if (visible && model) model.refresh()

    ColumnLayout {
        Layout.fillWidth: true
        spacing: 12

        HostInfoRow {
            Layout.fillWidth: true
            label: root.model ? root.model.wakeRowLabel : ""
            value: root.model ? root.model.wakeOnNetworkText : ""
        }
        HostInfoRow {
            Layout.fillWidth: true
            label: root.model ? root.model.keepAliveRowLabel : ""
            value: root.model ? root.model.tcpKeepAliveText : ""
        }
        Text {
            objectName: "guidance"
            Layout.fillWidth: true
            text: root.model ? root.model.guidanceText : ""
            textFormat: Text.PlainText
            wrapMode: Text.WordWrap
            color: AppColor.textSecondary
            font.pixelSize: 12
        }
        RowLayout {
            Layout.topMargin: 2
            spacing: 8
            visible: root.model && !root.model.sandboxed

            HostActionButton {
                objectName: "enableButton"
                title: root.model ? root.model.enableTitle : ""
                systemImage: "bolt.fill"
                role: "primary"
                visible: root.model && root.model.wakeOnNetwork !== "enabled"
                enabled: root.model && !root.model.isBusy
                opacity: enabled ? 1 : 0.5
                onClicked: root.model.enable()
            }
            HostActionButton {
                objectName: "recheckButton"
                title: root.model ? root.model.recheckTitle : ""
                systemImage: "arrow.clockwise"
                role: "secondary"
                enabled: root.model && !root.model.isBusy
                opacity: enabled ? 1 : 0.5
                onClicked: root.model.refresh()
            }
        }
        Text {
            objectName: "outcome"
            visible: text !== ""
            Layout.fillWidth: true
            text: root.model ? root.model.lastActionMessage : ""
            textFormat: Text.PlainText
            wrapMode: Text.WordWrap
            color: root.model && root.model.messageRole === "success" ? AppColor.success
                                                                        : AppColor.warning
            font.pixelSize: AppFont.caption
        }
    }
}
