#pragma once

class QLineEdit;

// The text field look shared by the settings pane and the pairing view:
// a rounded border. Appearance only.
void applyQuarvelTextFieldStyle(QLineEdit& field);
