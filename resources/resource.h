#pragma once

#define IDI_APPLICATION_ICON 101
#define IDS_APP_TITLE 103
