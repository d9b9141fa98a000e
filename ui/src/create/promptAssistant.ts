/**
 * What the two prompt assistants know: the kinds of prompt, their guided
 * fields, quick chips, texts, coverage keywords and examples, and the rules
 * that compose a prompt from the fields. Nothing here reaches the back end.
 */
import type { GenerationMode } from '../types';

export type ImagePromptKind = 'text-image' | 'image-image';
export type VideoPromptKind = 'text-video' | 'single-image-video' | 'multi-image-video';
export type PromptKind = ImagePromptKind | VideoPromptKind;

export function imagePromptKind(mode: GenerationMode): ImagePromptKind {
  return mode === 'image-to-image' ? 'image-image' : 'text-image';
}

export function videoPromptKind(mode: GenerationMode, referenceImageCount: number): VideoPromptKind {
  if (mode === 'text-to-video') return 'text-video';
  return referenceImageCount > 1 ? 'multi-image-video' : 'single-image-video';
}

export interface GuidedField {
  key: string;
  label: string;
  placeholder: string;
  wide?: boolean;
}

export const guidedFields: Record<PromptKind, readonly GuidedField[]> = {
  'text-image': [
    { key: 'subject', label: '主体', placeholder: '例如：一款琥珀色香水瓶' },
    { key: 'subjectFeatures', label: '主体特征', placeholder: '数量、外观、材质、颜色或状态' },
    { key: 'scene', label: '场景与环境', placeholder: '例如：深色石材展台，背景有轻微薄雾', wide: true },
    { key: 'style', label: '视觉风格', placeholder: '例如：高端商业摄影' },
    { key: 'lighting', label: '光照', placeholder: '例如：暖色轮廓光和柔和顶光' },
    { key: 'composition', label: '构图与视角', placeholder: '例如：居中近景，略低机位' },
    { key: 'secondaryElements', label: '次要元素', placeholder: '例如：反射、水雾和少量装饰物' },
    { key: 'quality', label: '细节与质量要求', placeholder: '例如：清晰玻璃纹理、丰富细节、高信息密度', wide: true },
  ],
  'image-image': [
    { key: 'modification', label: '修改目标', placeholder: '例如：把白天街景改为电影感赛博朋克夜景', wide: true },
    { key: 'targetStyle', label: '新风格 / 新场景', placeholder: '例如：雨夜、霓虹灯、电影写实' },
    { key: 'additions', label: '添加元素', placeholder: '例如：霓虹招牌和湿地反光' },
    { key: 'removals', label: '移除元素', placeholder: '例如：移除前景车辆' },
    { key: 'preservation', label: '必须保留', placeholder: '例如：原始构图、镜头角度和主体外形' },
  ],
  'text-video': [
    { key: 'subject', label: '主体', placeholder: '例如：一名年轻宇航员' },
    { key: 'action', label: '动作', placeholder: '例如：在红色沙漠中缓慢行走' },
    { key: 'scene', label: '场景', placeholder: '例如：风吹起尘土的外星行星' },
    { key: 'camera', label: '镜头运动', placeholder: '例如：缓慢的电影感跟拍镜头' },
    { key: 'lighting', label: '光照', placeholder: '例如：温暖的日落光' },
    { key: 'style', label: '视觉风格', placeholder: '例如：写实科幻电影风格' },
  ],
  'single-image-video': [
    { key: 'motionSubject', label: '运动对象', placeholder: '例如：人物、头发和衣服' },
    { key: 'motion', label: '运动方式', placeholder: '例如：轻微呼吸，头发随风摆动' },
    { key: 'environment', label: '环境变化', placeholder: '例如：背景树叶轻轻晃动' },
    { key: 'camera', label: '镜头运动', placeholder: '例如：镜头保持固定' },
    { key: 'stability', label: '保持稳定内容', placeholder: '例如：人物身份、面部、服装和构图', wide: true },
  ],
  'multi-image-video': [
    { key: 'referenceRoles', label: '补充参考说明', placeholder: '例如：综合各角度细节，不按图片顺序过渡', wide: true },
    { key: 'consistency', label: '一致性要求', placeholder: '例如：保持人物身份、服装与产品结构一致' },
    { key: 'targetAction', label: '目标动作', placeholder: '例如：人物缓慢向前行走' },
    { key: 'finalScene', label: '最终场景', placeholder: '例如：平滑跟拍，环境风格保持统一' },
  ],
};

export const hierarchyFields: readonly GuidedField[] = [
  { key: 'hierarchyPrimary', label: '主要主体', placeholder: '画面视觉焦点' },
  { key: 'hierarchySecondary', label: '重要次要元素', placeholder: '支撑叙事的中景元素' },
  { key: 'hierarchyBackground', label: '背景环境', placeholder: '远景、时间与氛围' },
];

export interface Option {
  value: string;
  text: string;
}

export const imageRoleOptions: readonly Option[] = [
  { value: '', text: '请选择' },
  { value: 'subject appearance', text: '主体参考' },
  { value: 'visual style', text: '风格参考' },
  { value: 'composition', text: '构图参考' },
  { value: 'color palette', text: '配色参考' },
  { value: 'environment', text: '环境参考' },
  { value: 'product details', text: '产品细节参考' },
];

export const videoRoleOptions: readonly Option[] = [
  { value: '', text: '请选择' },
  { value: 'subject appearance', text: '主体外观' },
  { value: 'character identity', text: '人物身份' },
  { value: 'product details', text: '产品细节' },
  { value: 'environment style', text: '环境风格' },
  { value: 'composition', text: '构图参考' },
];

export interface Chip {
  text: string;
  phrase: string;
}

export const preservationChips: readonly Chip[] = [
  { text: '主体身份', phrase: 'main subject identity' },
  { text: '人物面部', phrase: 'facial features' },
  { text: '产品外形与标识', phrase: 'product shape and logo' },
  { text: '原始构图', phrase: 'original composition' },
  { text: '镜头角度', phrase: 'camera angle' },
  { text: '主体位置', phrase: 'subject position' },
  { text: '场景结构', phrase: 'building and scene structure' },
  { text: '原始配色', phrase: 'original color palette' },
];

export const stabilityChips: readonly Chip[] = [
  { text: '保持人物身份', phrase: 'keep character identity stable' },
  { text: '保持面部稳定', phrase: 'keep the face stable' },
  { text: '保持产品外观', phrase: 'preserve product appearance' },
  { text: '保持背景结构', phrase: 'preserve background structure' },
  { text: '固定镜头', phrase: 'use a fixed camera' },
  { text: '轻微自然运动', phrase: 'use subtle natural motion' },
];

export const negativeChips: readonly Chip[] = [
  { text: '模糊 / 低清晰度', phrase: 'blurry, low resolution' },
  { text: '异常肢体 / 手部', phrase: 'extra limbs, malformed hands' },
  { text: '文字 / 水印', phrase: 'text, watermark' },
  { text: '过曝 / 欠曝', phrase: 'overexposed, underexposed' },
  { text: '畸变透视', phrase: 'distorted perspective' },
  { text: '重复主体', phrase: 'duplicate subjects' },
];

export interface KindTexts {
  eyebrow: string;
  title: string;
  line: string;
  structure: string;
  guidance: readonly [string, string];
}

export const kindTexts: Record<PromptKind, KindTexts> = {
  'text-image': {
    eyebrow: 'IMAGE PROMPT',
    title: '文生图片 Prompt',
    line: '从主体开始，逐步补充环境、风格、光照、构图与细节。',
    structure: '主体 + 场景/环境 + 风格 + 光照 + 构图 + 质量要求',
    guidance: [
      '先明确主要主体，再描述场景、视觉风格、光照和构图，复杂画面还应说明主次层级。',
      '避免只写“好看、精美”等抽象评价，应改为可观察的材质、色彩、镜头和光线。',
    ],
  },
  'image-image': {
    eyebrow: 'IMAGE PROMPT',
    title: '图生图片 Prompt',
    line: '明确要修改什么，以及人物、产品、构图或场景中必须保留什么。',
    structure: '修改要求 + 新风格/新场景 + 添加或移除的元素 + 需要保留的元素',
    guidance: [
      '无需重复描述整张参考图，重点写清修改目标、增删元素和必须保留的内容。',
      '人物、产品或建筑任务建议明确保留身份、外形、标识、构图和镜头角度。',
    ],
  },
  'text-video': {
    eyebrow: 'VIDEO PROMPT',
    title: '文生视频 Prompt',
    line: '描述画面中发生什么，并补充镜头、光照和视觉风格。',
    structure: '主体 + 动作 + 场景 + 镜头运动 + 光照 + 视觉风格',
    guidance: [
      '先写主体和动作，再补充场景、镜头运动、光照与视觉风格。',
      '镜头运动应具体，例如“缓慢推进”“侧面跟拍”或“固定镜头”。',
    ],
  },
  'single-image-video': {
    eyebrow: 'VIDEO PROMPT',
    title: '图生视频 Prompt',
    line: '重点描述哪些内容运动、如何运动，以及哪些内容必须保持稳定。',
    structure: '运动对象 + 运动方式 + 环境变化 + 镜头运动 + 保持稳定内容',
    guidance: [
      '无需重复描述整张图片，重点说明运动对象、幅度和稳定内容。',
      '人物或产品任务建议明确身份、面部、外观、背景结构是否保持稳定。',
    ],
  },
  'multi-image-video': {
    eyebrow: 'VIDEO PROMPT',
    title: '多图参考 Prompt',
    line: '说明各图片提供什么参考，以及需要保持一致的主体与目标动作。',
    structure: '各图片参考作用 + 一致性要求 + 目标动作 + 最终场景',
    guidance: [
      '说明每张图片提供的参考作用，并明确跨图片需要保持的一致性。',
      '当前多图会合成为综合参考图，不保证按图片顺序发生画面过渡。',
    ],
  },
};

const KEYWORDS = {
  'image-scene': ['scene', 'environment', 'background', 'city', 'street', 'forest', 'studio', 'room', 'landscape', 'mountain', 'ocean', '场景', '环境', '背景', '城市', '街道', '森林', '影棚', '室内', '风景', '山', '海'],
  'image-style': ['style', 'cinematic', 'realism', 'realistic', 'photography', 'illustration', 'watercolor', 'commercial', 'concept art', '风格', '电影', '写实', '摄影', '插画', '水彩', '商业', '概念艺术'],
  'image-light': ['light', 'lighting', 'sunrise', 'sunset', 'shadow', 'glow', 'neon', 'rim', '光', '照明', '日出', '日落', '阴影', '辉光', '霓虹', '逆光', '柔光'],
  'image-composition': ['composition', 'angle', 'wide-angle', 'close-up', 'portrait', 'panoramic', 'centered', 'foreground', 'midground', '构图', '角度', '广角', '特写', '肖像', '全景', '居中', '前景', '中景', '俯拍', '仰拍'],
  'image-quality': ['detail', 'detailed', 'texture', 'density', 'crisp', 'intricate', 'quality', '细节', '纹理', '密度', '清晰', '精细', '质量'],
  'image-target': ['transform', 'convert', 'change', 'replace', 'style', 'scene', '变为', '转换', '修改', '替换', '风格', '场景', '目标'],
  'image-elements': ['add', 'remove', 'without', 'delete', 'include', '新增', '添加', '移除', '删除', '去掉', '加入', '不要'],
  'image-preserve': ['preserve', 'keep', 'maintain', 'unchanged', 'retain', 'original', '保留', '保持', '不变', '原始', '维持'],
  motion: ['walk', 'run', 'move', 'moving', 'rotate', 'turn', 'breathe', 'breathing', 'blink', 'flow', 'drift', 'sway', 'push', 'track', '运动', '移动', '行走', '奔跑', '旋转', '呼吸', '眨眼', '飘动', '摇曳', '推进', '跟拍'],
  'video-scene': ['scene', 'background', 'desert', 'forest', 'city', 'beach', 'lake', 'studio', 'room', 'space', '场景', '背景', '沙漠', '森林', '城市', '海滩', '湖面', '室内'],
  camera: ['camera', 'shot', 'tracking', 'orbiting', 'fixed', 'pan', 'tilt', 'zoom', '镜头', '运镜', '跟拍', '环绕', '固定', '推进', '拉远', '摇镜'],
  'video-light': ['light', 'lighting', 'sunset', 'sunrise', 'daylight', 'rim light', 'glow', '光', '照明', '日落', '日出', '逆光', '柔光', '霓虹'],
  'video-style': ['style', 'cinematic', 'realistic', 'commercial', 'photography', 'abstract', 'film', '风格', '电影感', '写实', '广告', '摄影', '抽象'],
  stability: ['keep', 'preserve', 'maintain', 'stable', 'unchanged', 'consistent', 'identity', '保持', '稳定', '不变', '一致', '身份', '外观'],
  environment: ['wind', 'cloud', 'leaf', 'leaves', 'water', 'fog', 'mist', 'background', '风', '云', '树叶', '水面', '雾', '背景'],
  roles: ['reference', 'first image', 'second image', 'all images', 'together', '参考图', '第一张', '第二张', '所有图片', '综合'],
  final: ['final', 'target', 'result', 'reveal', 'scene', '最终', '目标', '结果', '画面'],
} as const;

type KeywordList = keyof typeof KEYWORDS;
type Rule = { id: string; label: string; minLength?: number; keywords?: KeywordList };

const DIMENSIONS: Record<PromptKind, readonly Rule[]> = {
  'text-image': [
    { id: 'subject', label: '主体', minLength: 10 },
    { id: 'scene', label: '场景', keywords: 'image-scene' },
    { id: 'style', label: '风格', keywords: 'image-style' },
    { id: 'lighting', label: '光照', keywords: 'image-light' },
    { id: 'composition', label: '构图', keywords: 'image-composition' },
    { id: 'quality', label: '细节', keywords: 'image-quality' },
  ],
  'image-image': [
    { id: 'change', label: '修改目标', minLength: 10 },
    { id: 'target', label: '目标效果', keywords: 'image-target' },
    { id: 'elements', label: '增删元素', keywords: 'image-elements' },
    { id: 'preserve', label: '保留要求', keywords: 'image-preserve' },
  ],
  'text-video': [
    { id: 'subject', label: '主体', minLength: 12 },
    { id: 'action', label: '动作', keywords: 'motion' },
    { id: 'scene', label: '场景', keywords: 'video-scene' },
    { id: 'camera', label: '镜头', keywords: 'camera' },
    { id: 'lighting', label: '光照', keywords: 'video-light' },
    { id: 'style', label: '风格', keywords: 'video-style' },
  ],
  'single-image-video': [
    { id: 'subject', label: '运动对象', minLength: 10 },
    { id: 'motion', label: '运动方式', keywords: 'motion' },
    { id: 'environment', label: '环境变化', keywords: 'environment' },
    { id: 'camera', label: '镜头', keywords: 'camera' },
    { id: 'stability', label: '稳定内容', keywords: 'stability' },
  ],
  'multi-image-video': [
    { id: 'roles', label: '图片作用', keywords: 'roles' },
    { id: 'consistency', label: '一致性', keywords: 'stability' },
    { id: 'action', label: '目标动作', keywords: 'motion' },
    { id: 'target', label: '最终画面', keywords: 'final' },
  ],
};

export interface CoverageEntry {
  id: string;
  label: string;
  covered: boolean;
}

/** Which content dimensions a prompt mentions: a plain substring test, nothing smarter. */
export function promptCoverage(prompt: string, kind: PromptKind): CoverageEntry[] {
  const trimmed = (prompt ?? '').trim();
  const lower = trimmed.toLowerCase();
  return DIMENSIONS[kind].map((rule) => ({
    id: rule.id,
    label: rule.label,
    covered:
      rule.minLength !== undefined
        ? [...trimmed].length >= rule.minLength
        : KEYWORDS[rule.keywords as KeywordList].some((keyword) => lower.includes(keyword)),
  }));
}

export interface PromptExample {
  id: string;
  title: string;
  description: string;
  prompt: string;
}

export const promptExamples: Record<PromptKind, readonly PromptExample[]> = {
  'text-image': [
    { id: 'portrait', title: '人物肖像', description: '主体、光照和镜头关系清晰', prompt: 'A confident young architect in a tailored charcoal suit, standing in a minimalist concrete studio, editorial photography, soft window light, waist-up portrait, natural skin texture and refined details.' },
    { id: 'product', title: '产品摄影', description: '适合电商和品牌视觉', prompt: 'A premium amber perfume bottle on a dark stone pedestal, subtle mist and reflective accents, luxury commercial photography, controlled rim lighting, centered close-up composition, crisp glass and label details.' },
    { id: 'architecture', title: '城市建筑', description: '强调空间层次和构图', prompt: 'A luminous floating city above a misty canyon at sunrise, cinematic realism, soft golden light, wide-angle composition, layered architecture, rich structural details and high visual density.' },
    { id: 'nature', title: '自然风景', description: '突出环境、时间和氛围', prompt: 'A quiet alpine lake surrounded by pine forest at dawn, thin fog above the water, atmospheric landscape photography, cool blue ambient light, wide panoramic composition, detailed reflections.' },
    { id: 'illustration', title: '概念插画', description: '适合幻想与视觉设定', prompt: 'A botanical research station inside a giant ancient tree, tiny researchers crossing suspended bridges, detailed fantasy concept art, warm lantern light, layered vertical composition, intricate organic structures.' },
    { id: 'dense-scene', title: '复杂场景', description: '明确主体、次要元素和背景', prompt: 'A vast fantasy harbor city built on cliffs as the main subject, hundreds of small boats and layered stone bridges in the midground, distant mountains under a cloudy sunset sky, cinematic fantasy realism, wide-angle composition, rich architectural details and high visual density.' },
  ],
  'image-image': [
    { id: 'style-transfer', title: '风格转换', description: '改变风格并保留原始构图', prompt: 'Transform the scene into a hand-painted watercolor illustration with soft pigment textures while preserving the original composition, main subject identity, and camera angle.' },
    { id: 'day-night', title: '昼夜变化', description: '替换环境氛围并保留结构', prompt: 'Change the daytime street into a cinematic cyberpunk night, add neon signs and wet road reflections, while preserving the original street layout, camera angle, and main building shapes.' },
    { id: 'background', title: '背景替换', description: '适合人像和产品场景化', prompt: 'Replace the background with a clean modern gallery interior and add soft window shadows, while preserving the person, face, clothing, pose, scale, and foreground composition.' },
    { id: 'product', title: '产品场景化', description: '保持产品外形和品牌细节', prompt: 'Place the product in a premium dark studio with subtle mist and warm rim lighting, while preserving its exact shape, logo, materials, proportions, and color.' },
    { id: 'remove-object', title: '局部增删', description: '明确修改对象与保留边界', prompt: 'Remove the parked car from the foreground and reconstruct the pavement naturally, while preserving all people, buildings, lighting, perspective, and the original camera angle.' },
  ],
  'text-video': [
    { id: 'character-story', title: '人物叙事', description: '主体、动作与镜头运动完整', prompt: 'A young astronaut walks across a red desert planet as dust drifts through the wind, slow cinematic tracking shot, warm sunset light, realistic science-fiction film style.' },
    { id: 'product-showcase', title: '产品展示', description: '适合产品广告和材质表现', prompt: 'A premium wristwatch rotates slowly on a dark reflective pedestal, subtle mist in the background, smooth orbiting camera movement, dramatic rim lighting, refined luxury commercial style.' },
    { id: 'landscape-atmosphere', title: '风景氛围', description: '突出环境、光线和空间感', prompt: 'A quiet mountain lake at dawn with thin fog moving above the water, pine trees swaying gently, slow camera push forward, soft blue morning light, atmospheric cinematic realism.' },
    { id: 'animal-motion', title: '动物运动', description: '清晰表达运动方向', prompt: 'A white horse runs along a wide beach beside the ocean, sand scattering under its hooves, side tracking camera, bright natural daylight, energetic cinematic photography.' },
    { id: 'abstract-visual', title: '抽象视觉', description: '适合概念动画和视觉实验', prompt: 'Translucent glass ribbons flow and fold through a dark space, the camera glides between the forms, luminous cyan and amber light, elegant abstract motion design.' },
  ],
  'single-image-video': [
    { id: 'portrait-subtle', title: '人像微动', description: '轻微自然运动并保持身份', prompt: 'Animate the character with subtle breathing, natural blinking, and hair moving gently in the wind. Keep the face, identity, clothing, and composition stable. Use a fixed camera.' },
    { id: 'product-motion', title: '产品展示', description: '保持产品结构和品牌细节', prompt: 'Rotate the product slowly by a small angle while light reflections move across its surface. Keep the product shape, logo, materials, and background structure unchanged. Use a stable camera.' },
    { id: 'landscape-motion', title: '风景动态', description: '让环境元素自然运动', prompt: 'Animate the clouds drifting slowly, leaves swaying gently, and subtle ripples moving across the water. Preserve the landscape layout and color palette with a fixed camera.' },
    { id: 'fixed-camera', title: '固定镜头', description: '减少构图漂移', prompt: 'Add only subtle natural motion to the main subject and nearby environment. Keep the camera completely fixed and preserve the original framing, identity, and background geometry.' },
    { id: 'camera-push', title: '镜头推进', description: '适合具有空间层次的图片', prompt: 'Use a slow and smooth camera push toward the main subject while adding subtle environmental motion. Maintain subject identity, proportions, and the overall visual style.' },
  ],
  'multi-image-video': [
    { id: 'multi-consistency', title: '综合角色参考', description: '多图用于补充外观和环境', prompt: 'Use the reference images together to preserve the character identity, clothing details, and environment style. Animate a gentle forward walk with subtle wind movement and a smooth tracking camera.' },
    { id: 'multi-product', title: '综合产品参考', description: '整合不同角度与细节', prompt: 'Use all reference images to preserve the product shape, materials, logo, and color. Create a slow premium product reveal with controlled reflections and a stable studio background.' },
  ],
};

export type GuidedValues = Record<string, string>;

export function labelledClause(label: string, value: string | undefined): string {
  const trimmed = (value ?? '').trim();
  return trimmed ? `${label}: ${trimmed}` : '';
}

export function rolesClause(roles: readonly string[]): string {
  const parts = roles.flatMap((role, index) => (role ? [`reference image ${index + 1} for ${role}`] : []));
  return parts.length ? `Use ${parts.join(', ')}` : '';
}

const TRAILING_PUNCTUATION = /[。.，,;；]+$/u;

/** Joins the parts of a composition: trimmed, trailing punctuation cut, empty parts dropped. */
function joinParts(parts: readonly string[]): { text: string; anyNonBlank: boolean } {
  const kept: string[] = [];
  let anyNonBlank = false;
  for (const part of parts) {
    const trimmed = (part ?? '').trim();
    if (trimmed) anyNonBlank = true;
    const cut = trimmed.replace(TRAILING_PUNCTUATION, '');
    if (cut) kept.push(cut);
  }
  return { text: kept.join(', '), anyNonBlank };
}

export function composeImagePrompt(
  kind: ImagePromptKind,
  fields: GuidedValues,
  roles: readonly string[],
  complexScene: boolean,
): string {
  const f = (key: string) => fields[key] ?? '';
  const parts =
    kind === 'text-image'
      ? [
          f('subject'),
          f('subjectFeatures'),
          f('scene'),
          f('style'),
          f('lighting'),
          f('composition'),
          f('secondaryElements'),
          ...(complexScene
            ? [
                labelledClause('main subject', f('hierarchyPrimary')),
                labelledClause('important secondary elements', f('hierarchySecondary')),
                labelledClause('background environment', f('hierarchyBackground')),
              ]
            : []),
          f('quality'),
        ]
      : [
          labelledClause('Modify', f('modification')),
          labelledClause('Target style or scene', f('targetStyle')),
          labelledClause('Add', f('additions')),
          labelledClause('Remove', f('removals')),
          rolesClause(roles),
          labelledClause('Preserve', f('preservation')),
        ];
  const { text } = joinParts(parts);
  return text ? `${text}.` : '';
}

export function composeVideoPrompt(
  kind: VideoPromptKind,
  fields: GuidedValues,
  roles: readonly string[],
  referenceImageCount: number,
): string {
  const f = (key: string) => fields[key] ?? '';
  const parts =
    kind === 'text-video'
      ? [f('subject'), f('action'), f('scene'), f('camera'), f('lighting'), f('style')]
      : kind === 'single-image-video'
        ? [f('motionSubject'), f('motion'), f('environment'), f('camera'), f('stability')]
        : [
            rolesClause(roles.slice(0, Math.max(0, referenceImageCount))),
            f('referenceRoles'),
            f('consistency'),
            f('targetAction'),
            f('finalScene'),
          ];
  const { text, anyNonBlank } = joinParts(parts);
  return anyNonBlank ? `${text}.` : '';
}

/** A quick chip of the image assistant: case-insensitive, appended after ", ". */
export function appendImageConstraint(target: string, phrase: string): string {
  const text = target ?? '';
  if (text.toLowerCase().includes(phrase.toLowerCase())) return text;
  const trimmed = text.trim();
  return trimmed ? `${trimmed}, ${phrase}` : phrase;
}

/** A stability chip of the video assistant: the search respects case. */
export function appendVideoConstraint(target: string, phrase: string): string {
  const text = target ?? '';
  const trimmed = text.trim();
  if (trimmed.includes(phrase)) return text;
  return trimmed ? `${trimmed}, ${phrase}` : phrase;
}

/** The role list resized to the reference count, earlier choices kept. */
export function resizeRoles(roles: readonly string[], count: number): string[] {
  return Array.from({ length: Math.max(0, count) }, (_, index) => roles[index] ?? '');
}

export type CandidateDecision = { action: 'ignore' } | { action: 'apply' } | { action: 'confirm' };

/** Whether a candidate prompt replaces the prompt at once or asks first. */
export function decideCandidate(prompt: string, candidate: string): CandidateDecision {
  if (!(candidate ?? '').trim()) return { action: 'ignore' };
  const current = (prompt ?? '').trim();
  if (current && current !== candidate.trim()) return { action: 'confirm' };
  return { action: 'apply' };
}

export const IMAGE_PRESERVE_WARNING =
  '当前 Prompt 未识别到保留要求。图生图片建议明确人物、产品、构图或场景中哪些内容不能改变。';
