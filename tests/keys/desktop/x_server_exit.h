#pragma once
// Xlib ends the process when the X server goes away under an open
// connection; this makes it end with the given status instead of 1.
namespace vox::test {

void exit_when_x_server_goes(int status);

}  // namespace vox::test
