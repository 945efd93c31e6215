// The resource and control identifiers of the settings page's dialog template
// (QLSilenceSettingsPage.rc), shared by the template and the page's code. Plain defines: windres
// reads this file too.
#pragma once

#define IDD_SETTINGS_PAGE 100
#define IDC_FORMAT 1001
#define IDC_FORMAT_INFO 1002
#define IDC_FRAMES 1003
#define IDC_BUFFER_INFO 1004
#define IDC_STREAM_INFO 1005
#define IDC_STATUS 1006
