// The gradient catalogue: 65 gradients in 8 categories, in browse order. The first record is the
// default gradient of the background store.
export type GradientDirection = 'linear' | 'radial';
export type GradientMood = 'vibrant' | 'dark' | 'light';

export interface GradientRecord {
  id: string;
  name: string;
  colors: string[];
  direction: GradientDirection;
  angle: number;
  categoryId: string;
  tags: string[];
  mood: GradientMood;
}

export interface GradientCategory {
  id: string;
  name: string;
  icon: string;
  description?: string;
}

export const GradientCategories: readonly GradientCategory[] = [
  { id: 'all', name: 'All', icon: '🎨' },
  { id: 'mesh', name: 'Mesh', icon: '🌀', description: 'Multi-color fluid flows' },
  { id: 'dark', name: 'Dark Mode', icon: '🌙', description: 'OLED-friendly deep blacks' },
  { id: 'sunset', name: 'Sunset', icon: '🌅', description: 'Warm golden hour vibes' },
  { id: 'nature', name: 'Nature', icon: '🌿', description: 'Ocean teals, forest greens' },
  { id: 'neon', name: 'Neon', icon: '⚡', description: 'Electric bioluminescent' },
  { id: 'soft', name: 'Soft', icon: '🎀', description: 'Gentle pastels' },
  { id: 'moody', name: 'Moody', icon: '🎭', description: 'Deep purples and blues' },
  { id: 'classic', name: 'Classic', icon: '✨', description: 'Timeless two-tones' },
];

type Row = [id: string, name: string, colors: string, angle: number, mood: GradientMood, tags: string];

// colours and tags are space-separated to keep the table readable
const ROWS: Record<string, Row[]> = {
  mesh: [
    ['aurora-flow', 'Aurora Flow', '#00c6ff #0072ff #7c3aed #f43f5e', 135, 'vibrant', 'aurora borealis multicolor fluid'],
    ['cosmic-swirl', 'Cosmic Swirl', '#1a2a6c #b21f1f #fdbb2d #6a11cb', 135, 'vibrant', 'cosmic swirl space multicolor'],
    ['liquid-metal', 'Liquid Metal', '#374151 #6b7280 #d1d5db #9ca3af', 135, 'light', 'chrome metal silver liquid'],
    ['holographic', 'Holographic', '#ff6b6b #ffd93d #6bcb77 #4d96ff', 90, 'vibrant', 'rainbow holo iridescent colorful'],
    ['ocean-depths', 'Ocean Depths', '#0f172a #1e3a5f #3b82f6 #22d3ee', 180, 'dark', 'ocean deep sea blue water'],
    ['forest-canopy', 'Forest Canopy', '#064e3b #059669 #34d399 #a7f3d0', 180, 'vibrant', 'forest green nature canopy layers'],
    ['desert-dunes', 'Desert Dunes', '#c79081 #dfa579 #f6d365 #fda085', 135, 'vibrant', 'desert dunes sand warm'],
    ['northern-lights', 'Northern Lights', '#43cea2 #185a9d #7f00ff #00c9ff', 135, 'vibrant', 'northern lights aurora green night'],
  ],
  dark: [
    ['deep-space', 'Deep Space', '#0f0c29 #302b63 #24243e', 135, 'dark', 'space dark purple deep'],
    ['midnight-void', 'Midnight Void', '#000000 #0f172a', 180, 'dark', 'midnight void black night'],
    ['carbon-fiber', 'Carbon Fiber', '#232526 #414345', 135, 'dark', 'carbon fiber gray black'],
    ['black-pearl', 'Black Pearl', '#0f2027 #203a43 #2c5364', 180, 'dark', 'pearl black teal deep'],
    ['obsidian', 'Obsidian', '#0a0a0a #1f1f1f', 180, 'dark', 'obsidian black stone'],
    ['dark-ocean', 'Dark Ocean', '#000428 #004e92', 180, 'dark', 'ocean dark navy blue'],
    ['shadow-purple', 'Shadow Purple', '#1a0a1f #2d1f3d #1a0a1f', 135, 'dark', 'purple shadow dark violet'],
    ['night-sky', 'Night Sky', '#0b1026 #2b3a67 #0b1026', 180, 'dark', 'night sky stars navy'],
  ],
  sunset: [
    ['golden-hour', 'Golden Hour', '#fdc830 #f37335', 135, 'vibrant', 'golden hour warm yellow orange'],
    ['desert-sunset', 'Desert Sunset', '#eb5757 #f2994a #f2c94c', 135, 'vibrant', 'desert sunset red orange yellow'],
    ['coral-reef', 'Coral Reef', '#ff9a8b #ff6a88 #ff99ac', 135, 'vibrant', 'coral reef pink warm'],
    ['autumn-glow', 'Autumn Glow', '#d38312 #a83279', 135, 'vibrant', 'autumn glow orange plum'],
    ['peach-sunset', 'Peach Sunset', '#ffecd2 #fcb69f', 135, 'light', 'peach sunset soft warm'],
    ['fire-sky', 'Fire Sky', '#f12711 #f5af19', 135, 'vibrant', 'fire sky red orange'],
    ['mango', 'Mango', '#ffe259 #ffa751', 135, 'vibrant', 'mango yellow orange fruit'],
    ['rose-gold', 'Rose Gold', '#eecda3 #ef629f', 135, 'light', 'rose gold pink elegant warm'],
  ],
  nature: [
    ['ocean', 'Ocean', '#2193b0 #6dd5ed', 135, 'vibrant', 'ocean sea blue water'],
    ['forest-mist', 'Forest Mist', '#134e5e #71b280', 135, 'dark', 'forest mist green teal'],
    ['aegean-teal', 'Aegean Teal', '#0f766e #14b8a6', 135, 'vibrant', 'aegean teal sea green'],
    ['kelp-forest', 'Kelp Forest', '#0b3d2e #1f6f50 #7bc47f', 135, 'dark', 'kelp forest green sea'],
    ['mountain-haze', 'Mountain Haze', '#8e9eab #bdc3c7 #eef2f3', 135, 'light', 'mountain haze gray mist'],
    ['tropical-waters', 'Tropical Waters', '#00b4db #0083b0', 135, 'vibrant', 'tropical water blue cyan'],
    ['spring-meadow', 'Spring Meadow', '#a8e063 #56ab2f', 135, 'vibrant', 'spring meadow green lime'],
    ['earth-tones', 'Earth Tones', '#8e6e53 #c69c6d #e7d3b0', 135, 'light', 'earth brown sand natural'],
  ],
  neon: [
    ['bioluminescence', 'Bioluminescence', '#00ff87 #60efff', 135, 'vibrant', 'bio glow green cyan acid'],
    ['cyber-pink', 'Cyber Pink', '#ff00cc #333399', 135, 'vibrant', 'cyber pink magenta neon'],
    ['electric-blue', 'Electric Blue', '#00d2ff #3a47d5', 135, 'vibrant', 'electric blue neon'],
    ['acid-green', 'Acid Green', '#a8ff00 #00ff6a', 135, 'vibrant', 'acid green lime neon'],
    ['neon-purple', 'Neon Purple', '#b721ff #21d4fd', 135, 'vibrant', 'neon purple violet cyan'],
    ['radioactive', 'Radioactive', '#f4ff00 #00ff75', 135, 'vibrant', 'radioactive yellow green glow'],
    ['hot-pink', 'Hot Pink', '#ff0080 #ff8c00', 135, 'vibrant', 'hot pink orange neon'],
    ['laser-beam', 'Laser Beam', '#00f5d4 #00bbf9 #f15bb5', 90, 'vibrant', 'laser beam cyan blue pink'],
    ['neon-sunset', 'Neon Sunset', '#ff6432 #ff0065 #7b2eff', 120, 'vibrant', 'sunset neon orange pink purple vibrant shots'],
  ],
  soft: [
    ['blush', 'Blush', '#ffdde1 #ee9ca7', 135, 'light', 'blush pink soft'],
    ['lavender-dream', 'Lavender Dream', '#e0c3fc #8ec5fc', 135, 'light', 'lavender purple blue pastel'],
    ['cotton-candy', 'Cotton Candy', '#fbc2eb #a6c1ee', 135, 'light', 'cotton candy pink blue sweet'],
    ['peach-cream', 'Peach Cream', '#ffecd2 #fcb69f #ffd1ba', 135, 'light', 'peach cream soft warm'],
    ['mint-breeze', 'Mint Breeze', '#d4fc79 #96e6a1', 135, 'light', 'mint breeze green fresh'],
    ['baby-blue', 'Baby Blue', '#a1c4fd #c2e9fb', 135, 'light', 'baby blue pastel sky'],
    ['rose-quartz', 'Rose Quartz', '#f7cac9 #92a8d1', 135, 'light', 'rose quartz pink serenity'],
    ['soft-sky', 'Soft Sky', '#e0f7ff #b3e5fc #81d4fa', 135, 'light', 'soft sky blue pastel'],
  ],
  moody: [
    ['void', 'Void', '#000000 #1a1a2e #16213e', 135, 'dark', 'void black navy deep'],
    ['storm-cloud', 'Storm Cloud', '#373b44 #4286f4', 135, 'dark', 'storm cloud gray blue'],
    ['deep-purple', 'Deep Purple', '#2e1437 #5b247a', 135, 'dark', 'deep purple plum'],
    ['twilight', 'Twilight', '#0f2027 #2c5364 #5f2c82', 135, 'dark', 'twilight dusk purple blue'],
    ['grape', 'Grape', '#5f2c82 #49a09d', 135, 'vibrant', 'grape purple teal'],
    ['indigo-night', 'Indigo Night', '#1e1b4b #312e81', 135, 'dark', 'indigo night blue'],
    ['mystic', 'Mystic', '#41295a #2f0743', 135, 'dark', 'mystic purple dark'],
    ['velvet', 'Velvet', '#4a0e2e #8e2de2', 135, 'dark', 'velvet wine purple'],
  ],
  classic: [
    ['royal', 'Royal', '#141e30 #243b55', 180, 'dark', 'royal navy blue'],
    ['charcoal', 'Charcoal', '#2c3e50 #4ca1af', 135, 'dark', 'charcoal gray teal'],
    ['silver', 'Silver', '#bdc3c7 #2c3e50', 180, 'light', 'silver gray metal'],
    ['ocean-classic', 'Ocean Classic', '#2e3192 #1bffff', 135, 'vibrant', 'ocean blue cyan'],
    ['sunset-classic', 'Sunset Classic', '#ff512f #dd2476', 135, 'vibrant', 'sunset orange pink'],
    ['emerald', 'Emerald', '#348f50 #56b4d3', 135, 'vibrant', 'emerald green blue'],
    ['purple-haze', 'Purple Haze', '#7b4397 #dc2430', 135, 'vibrant', 'purple haze red'],
    ['slate', 'Slate', '#304352 #d7d2cc', 135, 'light', 'slate gray stone'],
  ],
};

export const Gradients: readonly GradientRecord[] = Object.entries(ROWS).flatMap(([categoryId, rows]) =>
  rows.map(([id, name, colors, angle, mood, tags]) => ({
    id,
    name,
    colors: colors.split(' '),
    direction: 'linear' as const,
    angle,
    categoryId,
    tags: tags.split(' '),
    mood,
  })),
);

export const DEFAULT_GRADIENT: GradientRecord = Gradients[0];

export const GradientSynonyms: Record<string, string[]> = {
  purple: ['violet', 'lavender', 'plum', 'orchid', 'amethyst'],
  blue: ['azure', 'ocean', 'sky', 'navy', 'cobalt', 'cyan', 'teal'],
  pink: ['rose', 'coral', 'blush', 'salmon', 'magenta', 'fuchsia'],
  green: ['emerald', 'forest', 'mint', 'sage', 'lime', 'jade', 'kelp'],
  orange: ['amber', 'peach', 'tangerine', 'coral', 'sunset'],
  red: ['crimson', 'ruby', 'cherry', 'scarlet', 'maroon'],
  yellow: ['gold', 'lemon', 'amber', 'honey', 'sunshine'],
  dark: ['black', 'night', 'midnight', 'void', 'deep', 'shadow'],
  light: ['white', 'cream', 'soft', 'pale', 'pastel'],
  neon: ['electric', 'cyber', 'glow', 'fluorescent', 'acid'],
  warm: ['sunset', 'autumn', 'fire', 'golden'],
  cool: ['ice', 'frost', 'arctic', 'winter', 'cold'],
};
