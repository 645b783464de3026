// The example project: header and eight captioned drawings, no marks.
const example = {
  project: 'Musterobjekt · Hausflur',
  location: 'Leipzig · Beispieladresse',
  date: '2026-12-14',
  author: 'Kim Beispiel',
  photos: [
    { url: './demo/01.png', caption: 'Boden im Eingangsbereich: Fugen fotografisch festgehalten.', date: '2026-12-14' },
    { url: './demo/02.png', caption: 'Fensterlaibung: markierte Stelle für die Nacharbeit.', date: '2026-12-14' },
    { url: './demo/03.png', caption: 'Wandfläche im Treppenhaus: Arbeitsstand vor dem Anstrich.', date: '2026-12-14' },
    { url: './demo/04.png', caption: 'Technikraum: sichtbarer Bestand vor der Übergabe.', date: '2026-12-14' },
    { url: './demo/05.png', caption: 'Balkontür: Schwelle und Anschluss im Detail.', date: '2026-12-14' },
    { url: './demo/06.png', caption: 'Flur: Schutzabdeckung vor Beginn der Arbeiten.', date: '2026-12-14' },
    { url: './demo/07.png', caption: 'Innenhof: Abdeckung und Umgebung im Überblick.', date: '2026-12-14' },
    { url: './demo/08.png', caption: 'Übergabe: Tür und Rahmen nach der Sichtprüfung.', date: '2026-12-14' },
  ],
};

export default example;
