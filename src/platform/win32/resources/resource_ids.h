#pragma once
// The application icon group; windows and the notification-area icon load its 32 × 32 image.
#define IDI_APP 1
