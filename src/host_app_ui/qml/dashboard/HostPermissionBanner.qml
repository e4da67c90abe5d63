import QtQuick
import QtQuick.Window
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Norvane.Design 1.0
import Norvane.Views 1.0
import "../design"

// How many required permissions are denied, with "Fix" opening the permissions page in a
// popover under the banner ("Details" when no settings button could fix any of them); the popover
// goes away with the banner when the last one is granted.
GlassSurface {
    id: root

    property var dashboard
    readonly property bool fixable: {
        var model = dashboard ? dashboard.permissionsViewModel : null
        var blockers = model && model.blockers ? model.blockers : []
        for (var i = 0; i < blockers.length; ++i)
            if (blockers[i].settingsButtonTitle)
                return true
        return false
    }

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
            implicitWidth: root.fixable ? 48 : 64
            implicitHeight: 22
            title: root.fixable ? qsTr("Fix") : qsTr("Details")
            role: "secondary"
            onClicked: root.dashboard.showPermissions = true
        }
    }

    // Under the banner where it fits; otherwise pushed back into the dashboard's part of the window
    // (never over the toolbar, never past an edge) and no larger than that part, as the settings
    // popover is: the page scrolls what does not fit.
    Popup {
        id: popover
        objectName: "permissionsPopover"
        // Where the dashboard's part of the window begins (under the toolbar), taken as it opens.
        property real areaTop: 0
        readonly property real edge: 8
        y: root.height + 6
        x: Math.round((root.width - width) / 2)
        topMargin: areaTop + edge
        leftMargin: edge
        rightMargin: edge
        bottomMargin: edge
        width: Math.min(460, root.Window.width - 2 * edge)
        height: Math.min(540, root.Window.height - areaTop - 2 * edge)
        padding: 0
        onAboutToShow: areaTop = Math.max(0, root.dashboard.mapToItem(null, 0, 0).y)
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
        // The keyboard stays in it while it is open and goes back to "Fix" after.
        focus: true
        FocusReturn {
            popup: popover
        }

        background: PopupSurface {
            radius: 10
            color: AppColor.windowBackground
        }
        contentItem: Loader {
            objectName: "permissionsPage"
            focus: true
            active: popover.visible
            Component.onCompleted: setSource(root.dashboard.pagesFolder + "HostPermissionsView.qml",
                                             { environment: root.dashboard.environment,
                                               viewModel: root.dashboard.permissionsViewModel })
        }
    }
}
