// Resource numbers of the Mendal window (mendal.rc and the code share them).
#pragma once

#define IDD_ABOUTBOX 100
#define IDS_ABOUTBOX 101
#define IDD_MENDAL_DIALOG 102
#define IDR_MAINFRAME 128
#define IDD_START_DIALOG 129
#define IDD_END_DIALOG 130
#define IDB_BACKGROUND 131
#define IDC_MESSAGES 1000
#define IDC_PROGRESS 1001
#define IDC_DRIVE 1002
#define IDM_ABOUTBOX 0x0010
#ifndef IDC_STATIC
#define IDC_STATIC -1
#endif
