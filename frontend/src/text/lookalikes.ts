// Ideographs written as their look-alikes. A font's ToUnicode map often names
// a glyph shared by a radical and an ideograph by the radical (高 read as
// U+2FBC), and compatibility ideographs stand for unified ones; a name made
// of them is not found by a search for the ideograph. Each such character
// becomes the unified ideograph it stands for; every other character,
// full-width punctuation included, stays as it is.
//
// Kangxi radicals and compatibility ideographs carry that ideograph as their
// compatibility decomposition. Most radicals of the supplement carry none:
// their ideographs are Unicode's equivalent unified ideographs
// (EquivalentUnifiedIdeograph.txt), listed here as pairs.
const SUPPLEMENT_PAIRS =
  '⺁厂⺂乛⺃乚⺄乙⺅亻⺆冂⺇𠘨⺈刀⺉刂⺊卜⺋㔾⺌小⺍小⺎兀⺏尣⺐尢⺑𡯂⺒巳⺓幺⺔彑⺕𫜹⺖忄⺗心⺘扌⺙攵⺛旡⺜日⺝月⺞歺⺟母' +
  '⺠民⺡氵⺢氺⺣灬⺤爫⺥爫⺦丬⺧牛⺨犭⺩王⺪𤴔⺫目⺬示⺭礻⺮𥫗⺯糹⺰纟⺱罓⺲罒⺳㓁⺴冗⺵𦉫⺶羊⺷𦍌⺸𦍋⺹耂⺺肀⺻聿⺼肉⺽𦥑⺾艹⺿艹' +
  '⻀艹⻁虎⻂衤⻃覀⻄西⻅见⻆角⻇𧢲⻈讠⻉贝⻊𧾷⻋车⻌辶⻍辶⻎辶⻏邑⻐钅⻑長⻒镸⻓长⻔门⻕𨸏⻖阝⻗雨⻘青⻙韦⻚页⻛风⻜飞⻝食⻞𩙿⻟飠' +
  '⻠饣⻡𩠐⻢马⻣骨⻤鬼⻥鱼⻦鸟⻧卤⻨麦⻩黄⻪黾⻫斉⻬齐⻭歯⻮齿⻯竜⻰龙⻱龜⻲亀⻳龟';

const LOOKALIKE = /[\u2e80-\u2eff\u2f00-\u2fdf\uf900-\ufaff\u{2f800}-\u{2fa1f}]/u;
const LOOKALIKES = /[\u2e80-\u2eff\u2f00-\u2fdf\uf900-\ufaff\u{2f800}-\u{2fa1f}]/gu;

// The unified ideographs: the main block and extensions A to H.
export function isUnifiedIdeograph(text: string): boolean {
  if ([...text].length !== 1) return false;
  const c = text.codePointAt(0)!;
  return (c >= 0x4e00 && c <= 0x9fff) || (c >= 0x3400 && c <= 0x4dbf) || (c >= 0x20000 && c <= 0x323af);
}

const supplement = new Map<string, string>();
{
  const chars = [...SUPPLEMENT_PAIRS];
  for (let i = 0; i + 1 < chars.length; i += 2) supplement.set(chars[i]!, chars[i + 1]!);
}

function unified(ch: string): string {
  const c = ch.codePointAt(0)!;
  const mapped = c >= 0x2e80 && c <= 0x2eff ? supplement.get(ch) : ch.normalize('NFKC');
  return mapped !== undefined && isUnifiedIdeograph(mapped) ? mapped : ch;
}

const folded = new Map<string, string>();

export function foldLookalikes(text: string): string {
  if (!LOOKALIKE.test(text)) return text;
  return text.replace(LOOKALIKES, (ch) => {
    let to = folded.get(ch);
    if (to === undefined) {
      to = unified(ch);
      folded.set(ch, to);
    }
    return to;
  });
}
