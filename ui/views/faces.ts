// The faces the signed-in main screen draws besides those of the loading screen, as
// `document.fonts.load` takes them. The bootstrap asks for them while the page waits for the
// server, so that the screen's first layout finds them ready instead of drawing in a fallback
// face and laying out again as each one arrives.
export const MAIN_SCREEN_FACES = [
	'500 1em "Barlow Condensed"',
	'700 1em "Barlow Condensed"',
	'500 1em "Noto Sans"',
	'700 1em "Cinzel"',
] as const;
