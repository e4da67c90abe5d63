import QtQuick
import QtQuick.Layouts
import Norvane.Design 1.0
import Norvane.Views 1.0

// Three tiles of the current performance profile's targets (not measured values): thermal
// state, frame rate and bitrate, sharing the row equally.
RowLayout {
    id: root

    property var environment

    spacing: 8

    HostMetricTile {
        objectName: "thermalTile"
        Layout.fillWidth: true
        Layout.preferredWidth: 1
        title: qsTr("Thermal")
        value: DashboardRules.thermalText(root.environment.thermalState)
        dotColor: AppColor[DashboardRules.thermalColorRole(root.environment.thermalState)]
    }
    HostMetricTile {
        objectName: "fpsTile"
        Layout.fillWidth: true
        Layout.preferredWidth: 1
        title: qsTr("FPS")
        value: String(root.environment.targetFrameRate)
        dotColor: AppColor.accent
    }
    HostMetricTile {
        objectName: "bitrateTile"
        Layout.fillWidth: true
        Layout.preferredWidth: 1
        title: qsTr("Bitrate")
        value: DashboardRules.formattedBitrate(root.environment.maxBitrateKbps)
        dotColor: AppColor.textSecondary
    }
}
