// The page callbacks of the tool registry: 0 hide, 1 show, 2 refresh.
#pragma once

void welcome_page(int code);
void lan_page(int code);
void updates_page(int code);
void backup_page(int code);
void restore_page(int code);
void reset_page(int code);
void import_page(int code);
void icons_page(int code);
void diags_page(int code);
void ejournal_page(int code);
