// app/window_win32_ids.h (private to app/): the numbers of the Windows
// program's resources (app/brivasto.rc) and of the main window's controls.
#pragma once

// Resources.
#define IDI_BRIVASTO 1
#define IDD_RESULT 100

// The controls of the result box IDD_RESULT.
#define IDC_RESULT_TEXT 101
#define IDC_RESULT_NOTICE 102
#define IDC_RESULT_MORE 103
#define IDC_RESULT_DETAILS 104

// The controls of the main window MForm.
#define IDC_BEXPORTAR 201
#define IDC_BIMPORTAR 202
#define IDC_BCLOSE 203
#define IDC_BUTTON1 204
#define IDC_LABEL1 205
#define IDC_LABEL3 206
#define IDC_LABEL4 207

// The controls of the built-in manual's window.
#define IDC_HELP_TEXT 301
