import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Norvane.Design 1.0
import Norvane.Views 1.0
import "../design"

// How many required permissions are denied, with "Fix" opening the permissions page in a
// popover under the banner; the popover goes away with the banner when the last one is granted.
GlassSurface {
    id: root

    property var dashboard

    radius: 10
    implicitHeight: row.implicitHeight + 20
    onVisibleChanged: if (!visible) popover.close()

    RowLayout {
        id: row
        x: 12
        y: 10
        width: root.width - 24
        spacing: 10

        SymbolGlyph {
            Layout.preferredWidth: AppFont.body + 2
            Layout.preferredHeight: AppFont.body + 2
            name: "exclamationmark.triangle.fill"
            color: AppColor.orange
        }
        Text {
            objectName: "bannerText"
            Layout.fillWidth: true
            text: DashboardRules.permissionBannerText(root.dashboard.blockerCount)
            textFormat: Text.PlainText
            color: AppColor.textPrimary
            font.pixelSize: AppFont.callout
            elide: Text.ElideRight
        }
        HostActionButton {
            objectName: "fixButton"
            implicitWidth: 48
            implicitHeight: 22
            title: qsTr("Fix")
            role: "secondary"
            onClicked: root.dashboard.showPermissions = true
        }
    }

    Popup {
        id: popover
        objectName: "permissionsPopover"
        y: root.height + 6
        x: Math.round((root.width - width) / 2)
        width: 460
        height: 540
        margins: 0
        padding: 0
        Connections {
            target: root.dashboard
            function onShowPermissionsChanged() {
                if (root.dashboard.showPermissions && root.visible)
                    popover.open()
                else
                    popover.close()
            }
        }
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
        onClosed: root.dashboard.showPermissions = false

        background: Rectangle {
            radius: 10
            color: AppColor.windowBackground
            border.width: 1
            border.color: AppColor.borderSubtle
        }
        contentItem: Loader {
            objectName: "permissionsPage"
            active: popover.visible
            Component.onCompleted: setSource(root.dashboard.pagesFolder + "HostPermissionsView.qml",
                                             { environment: root.dashboard.environment,
                                               viewModel: root.dashboard.permissionsViewModel })
        }
    }
}
