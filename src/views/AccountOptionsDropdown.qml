import QtQuick 2.12
import QtQuick.Controls 2.12
import "Components"
import "js/analytics.js" as Analytics
import "js/tools.js" as Tools

// The account menu of the main view, drawn as the user's round picture. No
// entry stays selected: after each choice the list is rebuilt.
ComboBox {
    id: dropdown
    objectName: "accountOptionsDropdown"
    readonly property real units: settings.sizeScaling
    property bool ignoreNextIndexChange: false

    width: 20 * units
    height: 20 * units
    textRole: "text"
    model: ListModel { id: entries }

    function rebuild() {
        ignoreNextIndexChange = true;
        entries.clear();
        entries.append({ text: "My account", entryId: "Account" });
        entries.append({ text: "Help and support", entryId: "Help" });
        entries.append({ text: "Log out", entryId: "Logout" });
        currentIndex = -1;
        ignoreNextIndexChange = false;
    }

    function choose(index) {
        var entry = entries.get(index);
        if (!entry)
            return;
        if (entry.entryId === "Account") {
            WindowQML.openURLInBrowser(Analytics.getUrlWithGoogleCampaign(settings.loginHost + "/settings/profile/",
                                 "user_profile_menu", "profile_settings_link", settings.appVersion));
        } else if (entry.entryId === "Help") {
            WindowQML.openURLInBrowser(Analytics.getUrlWithGoogleCampaign(settings.loginHost + "/help/",
                                 "user_profile_menu", "support_link", settings.appVersion));
        } else if (entry.entryId === "Logout") {
            rootWindow.confirmUserLogout();
        }
        Qt.callLater(rebuild);
    }

    onActivated: choose(index)
    Component.onCompleted: rebuild()

    Connections {
        target: rootWindow
        function onInitialized() { dropdown.rebuild() }
    }

    indicator: Item {}
    background: Item {}
    contentItem: CircularImage {
        width: dropdown.width
        height: dropdown.height
        source: rootWindow.currentUser && rootWindow.currentUser.profileImageUrl !== ""
                ? rootWindow.currentUser.profileImageUrl : Tools.convertImagePath(Tools.resourceUrl("images/profile_placeholder.png"), settings.imgScaling)
    }
    popup.width: 160 * units
    popup.x: dropdown.width - popup.width
}
