// The file-name header that a pane shows above its widgets.
#pragma once

// A bar 2 font sizes high with the current image's file name (the text after the last '/' or '\').
void App_FileNameHeader(void);
