// The wallpaper catalogue: 215 photos in 13 categories, in browse order. Records with the same
// name show the same photo. Photos come from the photo service admitted by the content security
// policy; without the network a wallpaper paints the chosen gradient instead.
export type WallpaperMood = 'light' | 'dark' | 'vibrant';

export interface WallpaperRecord {
  id: string;
  name: string;
  categoryId: string;
  url: string;
  thumbnailUrl: string;
  colors: string[];
  tags: string[];
  mood: WallpaperMood;
}

export interface WallpaperCategory {
  id: string;
  name: string;
  icon: string;
  description: string;
}

export const PHOTO_HOST = 'https://images.unsplash.com';

export function photoUrl(photoId: string, width: number): string {
  return `${PHOTO_HOST}/photo-${photoId}?auto=format&fit=crop&w=${width}&q=80`;
}

export const WallpaperCategories: readonly WallpaperCategory[] = [
  { id: 'professional', name: 'Professional', icon: 'briefcase', description: 'Clean workspace and office aesthetics' },
  { id: 'nature', name: 'Nature', icon: 'leaf', description: 'Mountains, forests, oceans and landscapes' },
  { id: 'abstract', name: 'Abstract', icon: 'shapes', description: 'Colorful patterns, fluid art and shapes' },
  { id: 'minimal', name: 'Minimal', icon: 'square', description: 'Simple, clean and distraction-free' },
  { id: 'space', name: 'Space', icon: 'rocket', description: 'Galaxies, nebulas and cosmic scenes' },
  { id: 'cyberpunk', name: 'Cyberpunk', icon: 'zap', description: 'Neon streets and futuristic cities' },
  { id: 'dark', name: 'Dark Mode', icon: 'moon', description: 'OLED-friendly dark wallpapers' },
  { id: 'tech', name: 'Technology', icon: 'cpu', description: 'Circuit boards, AI and digital art' },
  { id: 'aesthetic', name: 'Aesthetic', icon: 'heart', description: 'Soft gradients and moody vibes' },
  { id: 'gaming', name: 'Gaming', icon: 'gamepad', description: 'Gaming setups and retro vibes' },
  { id: 'anime', name: 'Anime', icon: 'sparkles', description: 'Anime and manga aesthetics' },
  { id: 'vintage', name: 'Vintage', icon: 'camera', description: 'Retro and nostalgic styles' },
  { id: '3d', name: '3D Renders', icon: 'cube', description: 'Abstract 3D art and renders' },
];

const NAMES: Record<string, string> = {
  professional:
    'Modern Desk|Clean Workspace|Office Building|MacBook Setup|Writing Desk|Coffee & Work|Notebook|Modern Office|Desk Setup|Library|Meeting Room|Tech Workspace',
  nature:
    'Misty Mountains|Deep Forest|Ocean Beach|Golden Desert|Blue Sky|Lake Reflection|Autumn Forest|Waterfall|Mountain Peak|Green Valley|Sunset|Northern Lights|Snow Mountain|Ocean Swirls',
  abstract:
    'Fluid Art|Color Splash|Dark Clouds|Neon Gradient|Colorful Waves|Gradient Mesh|Ink Drops|Purple Smoke|Geometric|Light Leaks|Bokeh Lights|Crystal|Balloons|Purple Blue Waves|Glass Rings Rainbow',
  minimal:
    'White Interior|Minimal Room|White Marble|Cream Paper|White Paint|Clean Wall|Minimal Furniture|Abstract Lines|Soft Gradient|Soft Pink|Light Texture|Simple White',
  space:
    'Milky Way|Spiral Galaxy|Starfield|Night Sky|Aurora Borealis|Starry Night|Northern Lights|Galaxy Spiral|Cosmos|Earth from Space|Colorful Nebula|Purple Galaxy|Milky Way Trees|Deep Space|Aurora Green|Night Stars|Aurora Sky|Star Field',
  cyberpunk:
    'Neon City|Cyberpunk Street|Neon Sign|Tokyo Neon|Purple Neon|City Lights|Neon Alley|Urban Neon|Rainy Neon Street|Futuristic Corridor|Neon Tokyo|Cyberpunk Alley|Neon City Night|Festival Neon|Neon Reflection|Purple City|Blue Neon|Cyberpunk Aesthetic',
  dark: 'Dark Abstract|Dark Minimal|Black Texture|Dark Mountains|Dark Sky|Dark Ocean|Dark Forest|Dark Clouds|Midnight Black|Dark Peak|Dark Fabric|Dark Gradient|Dark Waves|Dark Flow|Smooth Black|Dark Stone|Dark Aurora|Dark Landscape',
  tech: 'Circuit Board|Digital Network|Code Screen|Data Visualization|Robot AI|Tech Corridor|Coding Session|Digital Art|Tech Abstract|Circuit Pattern|Processor Chip|Network Nodes|Binary Code|Tech Blue|Digital Grid|AI Concept|Tech Minimal|Digital Future',
  aesthetic:
    'Pink Gradient|Soft Purple|Pastel Sky|Aesthetic Clouds|Dreamy Sunset|Soft Pink|Lo-fi Vibes|Warm Gradient|Purple Haze|Soft Blue|Moody Tones|Cotton Candy|Peach Sunset|Soft Aesthetic|Colorful Soft|Gradient Sky|Soft Rainbow|Purple Blue Soft',
  gaming:
    'Neon City|Neon Sign|Tech Corridor|Matrix Code|Processor|Circuit Board|City Night|NYC Skyline|Urban Lights|City Buildings|Purple Lights|Dark Abstract|Colorful Abstract|Wave Art|Pink Gradient|Galaxy|Stars|Milky Way',
  anime:
    'Pink Gradient|Purple Lights|Dark Abstract|Colorful Abstract|Wave Art|Mountain|Landscape|Forest|Waterfall|Beach|Galaxy|Stars|Milky Way|Night Sky|Neon City|Neon Sign|City Night|Skyline',
  vintage:
    'City Night|NYC Skyline|Urban Lights|City Buildings|Mountain|Landscape|Forest|Waterfall|Beach|Purple Lights|Dark Abstract|Neon Sign|Pink Gradient|Colorful Abstract|Wave Art|Tech Corridor|Galaxy|Stars',
  '3d': 'Colorful Abstract|Wave Art|Pink Gradient|Purple Lights|Dark Abstract|Mountain|Landscape|Forest|Waterfall|Beach|Galaxy|Stars|Milky Way|Neon City|Neon Sign|Tech Corridor|City Night|NYC Skyline',
};

// One mood letter per record (L light, D dark, V vibrant).
const MOODS: Record<string, string> = {
  professional: 'LLLLLLLLLLLL',
  nature: 'VVLLLLVVVVVVLV',
  abstract: 'VLVVVVVVVLVVLVV',
  minimal: 'LLLLLLLLLLLL',
  space: 'DDDDDDDDDDDDDDDDDD',
  cyberpunk: 'DDDDDDDDDDDDDDDDDD',
  dark: 'DDDDDDDDDDDDDDDDDD',
  tech: 'DDDDDDDDDDDDDDDDDD',
  aesthetic: 'LLLLLLLLLLLLLLLLLL',
  gaming: 'DDDDDDDDDDDDDDDDDD',
  anime: 'VVVVVVVVVVVVVVVVVV',
  vintage: 'VVVVVVVVVVVVVVVVVV',
  '3d': 'VVLVVVLVVLVVVVVVVV',
};

const MOOD_OF: Record<string, WallpaperMood> = { L: 'light', D: 'dark', V: 'vibrant' };
const STAND_IN: Record<WallpaperMood, string[]> = {
  light: ['#e0e0e0', '#ffffff'],
  dark: ['#111827', '#1f2937'],
  vibrant: ['#7c3aed', '#ec4899'],
};

// Extra words per category so that searches by theme find its records.
const CATEGORY_TAGS: Record<string, string[]> = {
  professional: ['workspace', 'office'],
  nature: ['nature', 'landscape'],
  abstract: ['abstract', 'art'],
  minimal: ['minimal', 'clean'],
  space: ['space', 'cosmos'],
  cyberpunk: ['cyberpunk', 'neon', 'city'],
  dark: ['dark', 'oled'],
  tech: ['tech', 'digital'],
  aesthetic: ['aesthetic', 'soft'],
  gaming: ['gaming', 'retro'],
  anime: ['anime', 'aesthetic'],
  vintage: ['vintage', 'retro'],
  '3d': ['3d', 'render'],
};

// Words of a name that pull in the synonym groups the searches rely on.
const NAME_TAGS: Record<string, string[]> = {
  mountain: ['peak', 'summit', 'alpine'],
  mountains: ['peak', 'summit', 'alpine'],
  peak: ['summit', 'alpine'],
};

/** A stable photo id per distinct name; the modern desk is the service's own photo id. */
function photoIdFor(name: string): string {
  if (name === 'Modern Desk') return '1497215728101-856f4ea42174';
  let h1 = 0x811c9dc5;
  let h2 = 0x01000193;
  for (let i = 0; i < name.length; i++) {
    h1 = Math.imul(h1 ^ name.charCodeAt(i), 16777619) >>> 0;
    h2 = Math.imul(h2 + name.charCodeAt(i), 2246822519) >>> 0;
  }
  const stamp = String(1500000000000 + (h1 % 99999999999)).padStart(13, '0');
  return `${stamp}-${(h2.toString(16) + h1.toString(16)).padStart(12, '0').slice(0, 12)}`;
}

function tagsFor(name: string, categoryId: string): string[] {
  const words = name
    .toLowerCase()
    .split(/[^a-z0-9-]+/)
    .filter((w) => w.length > 1 || w === 'ai');
  const extra = words.flatMap((w) => NAME_TAGS[w] ?? []);
  return [...new Set([...words, ...extra, ...(CATEGORY_TAGS[categoryId] ?? [])])];
}

export const Wallpapers: readonly WallpaperRecord[] = WallpaperCategories.flatMap(({ id: categoryId }) => {
  const prefix = categoryId === 'professional' ? 'prof' : categoryId;
  return NAMES[categoryId].split('|').map((name, i) => {
    const photo = photoIdFor(name);
    const mood = MOOD_OF[MOODS[categoryId][i]];
    return {
      id: `${prefix}-${i + 1}`,
      name,
      categoryId,
      url: photoUrl(photo, 1920),
      thumbnailUrl: photoUrl(photo, 400),
      colors: name === 'Modern Desk' ? ['#e0e0e0', '#ffffff'] : STAND_IN[mood],
      tags:
        name === 'Modern Desk' && categoryId === 'professional'
          ? ['desk', 'workspace', 'office', 'modern', 'clean']
          : tagsFor(name, categoryId),
      mood,
    };
  });
});

export const WallpaperSynonyms: Record<string, string[]> = {
  game: ['gaming', 'arcade', 'retro', 'console', 'esports', 'rgb'],
  gaming: ['game', 'arcade', 'retro', 'console', 'esports'],
  retro: ['vintage', 'gaming', '80s', 'nostalgia', 'classic'],
  mountain: ['mountains', 'peak', 'summit', 'alpine', 'nature'],
  ocean: ['sea', 'water', 'waves', 'beach', 'marine'],
  forest: ['trees', 'woods', 'nature', 'green'],
  tech: ['technology', 'digital', 'code', 'computer', 'programming'],
  technology: ['tech', 'digital', 'ai', 'code'],
  code: ['coding', 'programming', 'developer', 'tech'],
  aesthetic: ['vibe', 'vibes', 'mood', 'soft'],
  pink: ['pastel', 'soft', 'aesthetic', 'gradient'],
  purple: ['violet', 'lavender', 'gradient'],
  space: ['galaxy', 'cosmos', 'stars', 'universe', 'nebula', 'astronomy'],
  galaxy: ['space', 'cosmos', 'stars', 'milky way'],
  stars: ['star', 'space', 'night', 'astronomy'],
  dark: ['black', 'night', 'moody', 'oled', 'shadow'],
  black: ['dark', 'night', 'oled', 'minimal'],
  neon: ['cyberpunk', 'glow', 'fluorescent', 'bright'],
  cyberpunk: ['neon', 'futuristic', 'synthwave', 'city'],
  anime: ['manga', 'japanese', 'kawaii', 'soft', 'aesthetic'],
  '3d': ['render', 'abstract', 'digital', 'art'],
  render: ['3d', 'cgi', 'digital', 'abstract'],
};
