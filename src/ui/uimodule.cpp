// Anchor of the widgets library; the windows and pages live beside it.
int morvelUiModuleAnchor = 0;
