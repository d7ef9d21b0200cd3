// The tool registry: the ten pages of the tool list, in order, with their callbacks.
#include "pages/pages.h"
#include "shell/page.h"

// Constant data that pairs two display strings with the callback that receives the page codes. The
// element beyond kPageCount is an all-null row, so a walk can stop there without the count. An
// added row needs kPageCount raised with it, or the initializers outnumber the elements.
const PageRow kPageTable[kPageCount + 1] = {
    {"Welcome", "Intro & version information", welcome_page},
    {"LAN settings", "Set/change kavro's LAN configuration", lan_page},
    {"Software updates", "Download firmware & application updates", updates_page},
    {"Backup", "Create backups for database & sales data", backup_page},
    {"Restore", "Restore databases & user data from backup", restore_page},
    {"Statistics reset", "Reset kavro's statistical data", reset_page},
    {"Database imports", "Import kavro databases from CSV files", import_page},
    {"Upload icons", "Select & upload custom icon files to device", icons_page},
    {"Hardware tests", "Perform a basic hardware test on device", diags_page},
    {"E-Journal", "Retrieve/backup your electronic journal", ejournal_page},
    {nullptr, nullptr, nullptr},
};
