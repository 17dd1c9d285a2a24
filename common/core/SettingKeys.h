#pragma once

#include <QLatin1String>

// Every settings name the programs share, written once: the columns of the settings row
// (tblConfiguration, read and written through core::Configuration) and the keys of the user's own
// store. The names are stored in users' files, so they never change.
namespace core {

// The user's own store: QSettings(settingsOrganisation, settingsApplication).
inline constexpr QLatin1String settingsOrganisation("Postvane");
inline constexpr QLatin1String settingsApplication("Postvane");

// Columns of the settings row.
namespace column {
inline constexpr QLatin1String configurationTable("tblConfiguration");

inline constexpr QLatin1String smtpServer("SMTPServer");
inline constexpr QLatin1String smtpUsername("SMTPUsername");
inline constexpr QLatin1String smtpPassword("SMTPPassword");
inline constexpr QLatin1String enableSmtpSsl("EnableSMTPSSL");
inline constexpr QLatin1String smtpConnectionCycle("SMTPConnectionCycle");
inline constexpr QLatin1String heloName("HELOName");
inline constexpr QLatin1String dnsServer("DNSServer");
inline constexpr QLatin1String returnPathAddress("ReturnPathAddress");

inline constexpr QLatin1String enableBouncedEmail("EnableBouncedEmail");
inline constexpr QLatin1String enableUnsubscribeEmail("EnableUnsubscribeEmail");
inline constexpr QLatin1String enableGlobalUnsubscribe("EnableGlobalUnsubscribe");
inline constexpr QLatin1String responseServerType("ResponseServerType");
inline constexpr QLatin1String responseImapFolder("ResponseIMAPFolder");
inline constexpr QLatin1String popServer("ReturnPathPOPServer");
inline constexpr QLatin1String popUsername("ReturnPathPOPUsername");
inline constexpr QLatin1String popPassword("ReturnPathPOPPassword");
inline constexpr QLatin1String enablePopSsl("EnablePOPSSL");
inline constexpr QLatin1String popCycleMinutes("POPCycleMinutes");

inline constexpr QLatin1String text1Label("Text1Label");
inline constexpr QLatin1String text2Label("Text2Label");
inline constexpr QLatin1String text3Label("Text3Label");
inline constexpr QLatin1String numeric1Label("Numeric1Label");
inline constexpr QLatin1String numeric2Label("Numeric2Label");
inline constexpr QLatin1String numeric3Label("Numeric3Label");
inline constexpr QLatin1String alternateImportMode("AlternateImportMode");

inline constexpr QLatin1String lastListSortKey("LastListSortKey");
inline constexpr QLatin1String lastListSortDirection("LastListSortDirection");
inline constexpr QLatin1String lastListGroupKey("LastListGroupKey");
inline constexpr QLatin1String lastListGroupDirection("LastListGroupDirection");

inline constexpr QLatin1String defaultTemplate("DefaultTemplate");
inline constexpr QLatin1String dontShowGetStarted("DontShowGetStarted");
inline constexpr QLatin1String databaseVersion("DatabaseVersion");
inline constexpr QLatin1String installationNumber("PVID");
} // namespace column

// Keys of the user's own store.
namespace userkey {
// The maker's sites; each has a built-in default.
inline constexpr QLatin1String mainHost("WebSites/MainHost");
inline constexpr QLatin1String forumHost("WebSites/ForumHost");
inline constexpr QLatin1String updateHost("WebSites/UpdateHost");
inline constexpr QLatin1String templateDesigns("WebSites/TemplateDesigns");
inline constexpr QLatin1String listbriarService("WebSites/ListbriarService");
inline constexpr QLatin1String listbriarManagement("WebSites/ListbriarManagement");

// The folder each file dialog last chose from.
inline constexpr QLatin1String listImportPath("ListImportBrowse/Path");
inline constexpr QLatin1String htmlMessagePath("HTMLMessageFileBrowse/Path");
inline constexpr QLatin1String plainTextMessagePath("PlainTextMessageFileBrowse/Path");
inline constexpr QLatin1String attachmentPath("ProjectDetailAttachment/Path");
inline constexpr QLatin1String backgroundImagePath("PagePropertiesBrowseAttachment/Path");
inline constexpr QLatin1String htmlEditorImportPath("HTMLEditorImport/Path");
inline constexpr QLatin1String plainTextEditorImportPath("PlainTextEditorImport/Path");

// A window's place, inside the group named after the window.
inline constexpr QLatin1String top("Top");
inline constexpr QLatin1String left("Left");
inline constexpr QLatin1String height("Height");
inline constexpr QLatin1String width("Width");

// The Listbriar password of a list: this prefix, then the percent-encoded list name.
inline constexpr QLatin1String listbriarCredential("Credentials/Postvane%20");
} // namespace userkey

} // namespace core
