// The options dialog (TForm2) and the drive list (TForm3) as windows of the main window:
// created once at start, after the settings were loaded, in that order, and reaching the
// main window through the two small interfaces they declare (ConfigHost, DriveListHost),
// which a link object owned by the main window implements.
#pragma once

namespace ambrel {

class TForm1;

// Creates both windows (hidden) as the main window's Form2 and Form3. Interface thread,
// once, during the main window's creation after LoadSettings and BuildDriveMenu.
void CreateOptionForms(TForm1& form);

}  // namespace ambrel
